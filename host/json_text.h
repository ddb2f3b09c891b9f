#pragma once
// The host's one rule for JSON as text. Objects are std::map-backed, so their keys always come
// out in ascending byte order, at every depth.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_text {

using json = nlohmann::json;

// Parses one JSON document; nothing when the text is not JSON or nests arrays and objects
// more than 128 deep. Never throws.
std::optional<json> parse(std::string_view text);

// Compact form: no white space between tokens, control characters escaped, text outside
// ASCII written as UTF-8. Invalid UTF-8 inside strings becomes U+FFFD rather than an error.
std::string compact(const json& value);

// The written form of configuration files: two spaces of indentation per level, ": " between
// key and value, "[]" and "{}" for empty containers, no line feed after the last line.
std::string pretty(const json& value);

// The member `key` of an object; nullptr when it is absent or `value` is not an object.
const json* member(const json& value, std::string_view key);

// The member `key` of an object when it is a string; nullptr otherwise.
const std::string* string_member(const json& value, std::string_view key);

// The member `key` of an object; a null value when it is absent or `value` is not an object.
const json& member_or_null(const json& value, std::string_view key);

}  // namespace json_text
