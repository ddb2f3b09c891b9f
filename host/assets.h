#pragma once
// The embedded asset table and the rules by which the page's own origin is served from it.
// Pure: the shell hands in a request URL and sends back the response this gives.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace assets {

// One file of the web root.
struct Entry {
  std::string_view key;                   // "/" + path relative to the web root, case-sensitive
  std::string_view brotli;                // the file's bytes as one Brotli stream
  std::string_view inline_script_hashes;  // an HTML file's inline-script hash sources, space separated
};

// The whole table: entries sorted by key (byte order), and one hash source per script file.
struct Table {
  std::span<const Entry> entries;
  std::span<const std::string_view> script_hashes;
};

// The table compiled into the executable. Defined by the source the build generates from the
// web root, which only the application links.
const Table& embedded();

// The decompressed bytes under exactly this key; nothing when absent or not decompressible.
std::optional<std::string> lookup(const Table& table, std::string_view key);

// The configured content-security policy (three directives), before the script sources.
std::string configured_policy();

// The policy sent with a page: the configured directives plus "script-src 'self'" and the
// table's script hash sources and the page's own inline hash sources.
std::string page_policy(const Table& table, std::string_view inline_hashes);

// The content type: HTML recognised by its content, otherwise by the path's extension.
std::string content_type(std::string_view path, std::string_view bytes);

// The asset path of a request URL of the page's origin: without query and fragment, the
// origin, one trailing "/", percent-decoded (bytes that are not UTF-8 become U+FFFD).
std::string request_path(std::string_view url, std::string_view origin);

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;                   // the decompressed file, or the error text for status 500
  std::optional<std::string> policy;  // the Content-Security-Policy header, on HTML responses
};

// Answers one request of the page's own origin.
Response serve(const Table& table, std::string_view url, std::string_view origin);

}  // namespace assets
