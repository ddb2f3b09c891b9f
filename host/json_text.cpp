#include "json_text.h"

namespace json_text {
namespace {

// Deeper nesting is refused. Parsing is iterative, but serialising, copying and comparing a
// value recurse once per level, so a file or a reply made of a few hundred kilobytes of "["
// would otherwise exhaust the stack at its first use. No document the host reads or is sent
// comes near this depth.
constexpr int MAX_DEPTH = 128;

bool opens_container(json::parse_event_t event) {
  return event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
}

}  // namespace

std::optional<json> parse(std::string_view text) {
  bool too_deep = false;
  // `depth` is the number of containers already open around the one that starts.
  const json::parser_callback_t within_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
    if (opens_container(event) && depth >= MAX_DEPTH) too_deep = true;
    return !too_deep;  // once too deep, nothing more is kept
  };
  json value = json::parse(text.begin(), text.end(), within_depth, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

const json& member_or_null(const json& value, std::string_view key) {
  static const json absent;
  const json* found = member(value, key);
  return found != nullptr ? *found : absent;
}

}  // namespace json_text
