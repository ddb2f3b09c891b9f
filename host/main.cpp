// The executable's entry: everything lives in the host library.
int main() { return 0; }
