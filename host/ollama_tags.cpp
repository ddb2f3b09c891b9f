#include "ollama_tags.h"

#include <algorithm>
#include <charconv>

#include "http_client.h"
#include "json_text.h"
#include "utf8.h"

namespace local_model_names {

namespace {

// "HTTP/1.1 200 …" or "HTTP/1.0 200 …": the second piece exactly "200".
bool is_plain_ok(std::string_view status_line) {
  const size_t first = status_line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::string_view version = status_line.substr(0, first);
  std::string_view code = status_line.substr(first + 1);
  code = code.substr(0, code.find(' '));
  return (version == "HTTP/1.1" || version == "HTTP/1.0") && code == "200";
}

// "+"? digits that fit an unsigned machine word.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The framing headers must say one thing: one well-formed length, or a transfer coding, never
// both. The client itself has read the body by them.
bool framing_is_sound(const http_client::Headers& headers) {
  int lengths = 0;
  bool transfer_encoding = false;
  for (const auto& [name, value] : headers) {
    if (http_client::same_header_name(name, "content-length")) {
      const auto length = decimal(value);
      if (++lengths > 1 || !length || *length > BODY_LIMIT) return false;
    } else if (http_client::same_header_name(name, "transfer-encoding")) {
      transfer_encoding = true;
    }
  }
  return !(transfer_encoding && lengths > 0);
}

}  // namespace

std::optional<Tags> parse_ollama_tags(std::string_view text) {
  const std::optional<json_text::json> document = json_text::parse(text);
  if (!document) return std::nullopt;
  const json_text::json* models = json_text::member(*document, "models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  Tags tags;
  for (const auto& model : *models) {
    const std::string* name = json_text::string_member(model, "name");
    if (name == nullptr || name->empty()) continue;
    if (tags.names.size() == NAMES_KEPT) {
      tags.truncated = true;
      break;
    }
    tags.names.push_back(*name);
  }
  return tags;
}

std::optional<Tags> fetch_ollama_tags_loopback(std::chrono::milliseconds budget, uint16_t port) {
  if (budget <= std::chrono::milliseconds::zero()) return std::nullopt;
  const auto reply = http_client::fetch({
      .method = http_client::Method::Get,
      .url = "http://127.0.0.1:" + std::to_string(port) + "/api/tags",
      .headers = {{"Accept", "application/json"}, {"Connection", "close"}},
      .timeout = budget,
      .body_cap = BODY_LIMIT,
      // The status line's own line end is not counted against the budget.
      .head_cap = HEADER_BUDGET + 2,
  });
  if (!reply || !is_plain_ok(reply->status_line) || !framing_is_sound(reply->headers) || !reply->body) {
    return std::nullopt;
  }
  return parse_ollama_tags(utf8::lossy(*reply->body));
}

}  // namespace local_model_names
