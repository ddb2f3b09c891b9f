#pragma once
// The tag list of an Ollama server running on this machine: one plain GET of "/api/tags" to
// 127.0.0.1, port 11434, through the host's HTTP client, with hard limits on time, head size,
// body size and the number of names. No proxy, no redirect, never repeated; anything but the
// expected exchange gives nothing rather than an error. The inventory's only network request.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace local_model_names {

struct Tags {
  std::vector<std::string> names;  // in the server's order, at most NAMES_KEPT
  bool truncated = false;          // the server listed more
};

inline constexpr uint16_t OLLAMA_PORT = 11434;
inline constexpr size_t NAMES_KEPT = 1000;
// A tag list is a small JSON document; these bound what a misbehaving local server can cost.
inline constexpr size_t HEADER_BUDGET = 16 * 1024;  // the reply head, line ends included
inline constexpr size_t BODY_LIMIT = 1024 * 1024;

// The whole exchange (connection, request, reply) within `budget`; nothing on any deviation:
// no server, a status other than 200 over HTTP/1.0 or 1.1, conflicting or malformed framing
// headers, a head or body over its limit, a short body, JSON without a "models" array. `port`
// is the server's (tests run their own server).
std::optional<Tags> fetch_ollama_tags_loopback(std::chrono::milliseconds budget, uint16_t port = OLLAMA_PORT);

// The names of a tag-list document: each element of "models" whose "name" is a non-empty
// string; nothing when the text is not JSON or has no "models" array.
std::optional<Tags> parse_ollama_tags(std::string_view text);

}  // namespace local_model_names
