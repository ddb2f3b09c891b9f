#include "assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "build_settings.h"
#include "utf8.h"
#include "whatwg_url.h"

namespace assets {
namespace {

// The page's command transport needs no origin in this shell (commands travel as script
// messages), but the configured policy keeps the transport's conventional origin so that the
// policy text is the same everywhere the product runs.
constexpr std::string_view COMMAND_TRANSPORT_ORIGIN = "http://ipc.localhost";

// A decompressed asset larger than this is refused as corrupt: the largest real asset (the
// terminal widget) is about half a megabyte.
constexpr size_t MAX_ASSET_BYTES = 64 * 1024 * 1024;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// HTML by content: after a byte-order mark and white space, a document-type declaration or an
// html element.
bool looks_like_html(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() &&
         (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\n' || bytes[0] == '\r' || bytes[0] == '\f')) {
    bytes.remove_prefix(1);
  }
  return starts_with_ignoring_case(bytes, "<!doctype html") || starts_with_ignoring_case(bytes, "<html");
}

std::optional<std::string> decompress(std::string_view brotli) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> block;
  size_t available_in = brotli.size();
  auto next_in = reinterpret_cast<const uint8_t*>(brotli.data());
  for (;;) {
    size_t available_out = block.size();
    uint8_t* next_out = block.data();
    const auto rc =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - available_out);
    if (out.size() > MAX_ASSET_BYTES) return std::nullopt;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

const Entry* find_entry(const Table& table, std::string_view key) {
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> lookup(const Table& table, std::string_view key) {
  const Entry* entry = find_entry(table, key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->brotli);
}

std::string configured_policy() {
  return "default-src 'self'; connect-src 'self' ipc: " + std::string(COMMAND_TRANSPORT_ORIGIN) + " " +
         build_settings::AI_PROVIDER_ORIGIN + "; style-src 'self' 'unsafe-inline'";
}

std::string page_policy(const Table& table, std::string_view inline_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto hash : table.script_hashes) script_src += " " + std::string(hash);
  if (!inline_hashes.empty()) script_src += " " + std::string(inline_hashes);
  return configured_policy() + "; " + script_src;
}

std::string content_type(std::string_view path, std::string_view bytes) {
  if (looks_like_html(bytes) || ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

std::string request_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.starts_with(origin)) url.remove_prefix(origin.size());
  if (url.ends_with('/')) url.remove_suffix(1);
  return utf8::lossy(whatwg_url::percent_decode(url));
}

Response serve(const Table& table, std::string_view url, std::string_view origin) {
  std::string path = request_path(url, origin);
  if (path.empty())
    path = "index.html";
  else if (path[0] == '/')
    path.erase(0, 1);

  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                 "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = lookup(table, key);
    if (!bytes) continue;
    Response response;
    response.content_type = content_type(key, *bytes);
    if (ends_with(key, ".html")) response.policy = page_policy(table, find_entry(table, key)->inline_script_hashes);
    response.body = std::move(*bytes);
    return response;
  }
  return Response{500, "text/plain", "asset not found: " + path, std::nullopt};
}

}  // namespace assets
