#include "dropped_files.h"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "base64.h"
#include "ocr.h"
#include "private_file.h"
#include "result.h"
#include "utf8.h"

namespace dropped_files {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The review never reads an image larger than the text-recognition limit.
bool readable(bool image, uint64_t size) { return !image || size <= ocr::MAX_IMAGE_BYTES; }

size_t read_limit(bool image, uint64_t size) {
  if (!readable(image, size)) return 0;
  return image ? static_cast<size_t>(size) : TEXT_BYTES;
}

}  // namespace

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    GText path(g_filename_from_uri(uri.c_str(), &host, nullptr));
    GText host_name(host);
    if (!path) continue;
    if (host_name && std::string_view(host_name.get()) != "localhost") continue;
    paths.emplace_back(path.get());
  }
  return paths;
}

std::string mime_type(const std::string& name) {
  GText type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  GText mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  // The type of a name the system does not know; a browser leaves such a type empty.
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return "";
  return mime.get();
}

nlohmann::json read(const std::vector<std::string>& paths) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& path : paths) {
    const std::string name = name_of(path);
    const std::string type = mime_type(name);
    const bool image = type.starts_with("image/");
    auto head = private_file::read_head(path, [image](uint64_t size) { return read_limit(image, size); });
    if (!head && (head.error() == EISDIR || head.error() == EINVAL)) continue;  // not a regular file
    nlohmann::json entry = {
        {"name", utf8::lossy(name)}, {"type", type}, {"size", 0}, {"data", nullptr}, {"error", nullptr}};
    if (!head) {
      entry["error"] = os_error_text(head.error());
    } else {
      entry["size"] = head->size;
      if (readable(image, head->size)) entry["data"] = base64::encode(head->bytes);
    }
    files.push_back(std::move(entry));
  }
  return files;
}

std::optional<std::string> clipboard_image_type(const std::vector<std::string>& offered) {
  std::optional<std::string> first;
  for (const auto& type : offered) {
    if (type == "image/png") return type;
    if (!first && type.starts_with("image/")) first = type;
  }
  return first;
}

nlohmann::json clipboard_image(const std::string& type, std::string_view bytes) {
  const bool inspected = readable(true, bytes.size());
  return {{"name", ""},
          {"type", type},
          {"size", bytes.size()},
          {"data", inspected ? nlohmann::json(base64::encode(bytes)) : nlohmann::json(nullptr)},
          {"error", nullptr}};
}

}  // namespace dropped_files
