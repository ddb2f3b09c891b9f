# Writes a C++ source with one function that returns the bytes of a data file, so the file of the
# repository is the only copy and the executable still carries it.
# Called as: cmake -DINPUT=<file> -DOUTPUT=<source> -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} at build time; edit that file, not this one.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "// The terminating zero keeps the array valid for an empty file; it is not part of the text.\n"
  "constexpr char BYTES[] = {${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return {BYTES, sizeof BYTES - 1}; }\n\n"
  "}  // namespace ${NAMESPACE}\n")
# Only a changed text touches the source, so an unchanged file recompiles nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
