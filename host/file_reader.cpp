#include "file_reader.h"

#include "private_file.h"
#include "utf8.h"

namespace file_reader {

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = private_file::read_regular(path);
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace file_reader
