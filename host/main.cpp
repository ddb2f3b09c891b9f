// The executable's entry: everything lives in the host library. Started with the recognition
// flag, the executable is the child that reads one picture's text for the host (ocr_tesseract)
// and nothing else.
#include <string_view>

#include "lib.h"
#include "ocr_tesseract.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == ocr_tesseract::RECOGNIZE_FLAG) return ocr_tesseract::child_main();
  return lib::run(argc, argv, assets::embedded());
}
