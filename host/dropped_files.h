#pragma once
// The files of a drop from another application, and the picture of a paste, for the page's
// file review. The web view gives the page such a drop without its files and such a paste
// without its picture, so the shell keeps the paths that the drop named and hands the page
// those files, read here: only the files of the drop, each only as far as the review reads it.
// The page names no path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dropped_files {

// A text is reviewed over its first 200,000 UTF-16 code units. A code unit takes at most three
// bytes of UTF-8 and a character cut at the end at most three more, so this many bytes always
// hold what the review reads.
inline constexpr size_t TEXT_BYTES = 800'000;

// The local paths of a drop's URI list, in order: file URIs without a host or for
// "localhost"; other URIs are left out.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

// The MIME type of a file as a browser gives it, from its name alone; empty when unknown.
std::string mime_type(const std::string& name);

// One entry per regular file of the drop, in order: {name, type, size, data, error}. `data` is
// the base64 of the bytes read: for an image ("image/" types) the whole file when it is at most
// the text-recognition limit, else nothing (null), since the review never reads a larger one;
// for any other file its first TEXT_BYTES. `error` is null, or the system's text when the file
// could not be read. What is not a regular file (a directory, a FIFO, a device) is left out.
nlohmann::json read(const std::vector<std::string>& paths);

// The clipboard type a pasted picture is taken in: "image/png" when offered, else the first
// "image/" type offered; nothing when the clipboard holds no picture.
std::optional<std::string> clipboard_image_type(const std::vector<std::string>& offered);

// The entry of a pasted picture, as `read` gives one for an image: no name (the clipboard
// carries none), the type, its size, and its base64 when it is within the text-recognition
// limit.
nlohmann::json clipboard_image(const std::string& type, std::string_view bytes);

}  // namespace dropped_files
