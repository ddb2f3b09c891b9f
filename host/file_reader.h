#pragma once
// Reading the text files of other programs (agent configurations, caches) for the inventory.
// Collectors take a FileReader as a parameter so their tests can serve a fake home; `read_text`
// is the real one.
#include <functional>
#include <optional>
#include <string>

namespace file_reader {

// (path) → the file's text, or nothing when it cannot be read as text.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The whole content of the regular file at the path (symbolic links followed) when it is
// well-formed UTF-8; nothing when it is missing, unreadable, not a regular file or not UTF-8.
// A FIFO or device at the path is refused without blocking, so a planted pipe cannot hang the
// caller.
std::optional<std::string> read_text(const std::string& path);

}  // namespace file_reader
