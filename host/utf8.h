#pragma once
// UTF-8 helpers shared by every module that turns outside bytes into text.
#include <string>
#include <string_view>

namespace utf8 {

// True when the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

// The bytes decoded as UTF-8, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string trim(std::string_view text);

// ECMAScript's white space and line terminators, the set String.prototype.trim removes:
// U+0009–U+000D, U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF (unlike White_Space: U+FEFF is in, U+0085 is not).
bool is_js_space(char32_t c);
// The text without leading and trailing characters of that set.
std::string trim_js(std::string_view text);

// The number of Unicode scalar values of well-formed UTF-8 (limits on names count characters,
// not bytes).
size_t length(std::string_view text);

// The number of UTF-16 code units of well-formed UTF-8 (the length the page's scripts see).
size_t utf16_length(std::string_view text);

// The longest prefix of well-formed UTF-8 that is at most `limit` bytes long and ends between
// two characters, so text cut there is whole on both sides.
size_t whole_prefix(std::string_view text, size_t limit);

// Full Unicode case mapping without a locale, so a text compares the same on every machine
// (U+212A KELVIN SIGN lowers to "k", "ß" uppers to "SS").
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// Decodes a byte stream that arrives in pieces as one UTF-8 text: a piece that ends inside a
// multi-byte character keeps that character's leading bytes back and decodes them with the
// next piece, so a character is never split between two outputs. Everything else that is
// not well-formed becomes U+FFFD, as in `lossy`.
class StreamDecoder {
 public:
  std::string feed(std::string_view bytes);
  // What is still held back at the end of the stream (an unfinished character: U+FFFD).
  std::string finish();

 private:
  std::string held_;
};

}  // namespace utf8
