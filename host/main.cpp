// The executable's entry: everything lives in the host library.
#include "lib.h"

int main(int argc, char** argv) { return lib::run(argc, argv, assets::embedded()); }
