#pragma once
// Texts of outside origin shown inside another format, with the characters that format would
// read as its own written as escapes. One walk over the text's characters serves every format;
// each format names only what it escapes. (JSON strings are written by nlohmann-json, the
// host's one JSON rule: json_text.)
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace text_escape {

// The escape of one character (a code point), or nothing to keep the character as it stands.
using Escape = std::function<std::optional<std::string>(char32_t c)>;

// The text with each character that `escape` names replaced by its escape. A byte that begins
// no valid UTF-8 sequence reaches `escape` as U+FFFD; kept, it stays the byte it was.
std::string escaped(std::string_view text, const Escape& escape);

// The body of a desktop notification, whose servers render a small markup: "&", "<", ">", '"'
// and "'" as their entities; every other byte as it is.
std::string markup(std::string_view text);

// A text quoted in a message (a refusal that names what it refused), readable whatever it
// holds: between double quotes, with '"' and "\" escaped by a backslash, tab, carriage return,
// line feed and NUL as "\t", "\r", "\n" and "\0", and controls, format and private-use
// characters, unassigned code points, separators other than the space and marks that would
// combine with the character before them as "\u{hex}". Bytes that are not UTF-8 show as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace text_escape
