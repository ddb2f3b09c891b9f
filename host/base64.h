#pragma once
// Standard base64 (the A–Z, a–z, 0–9, "+", "/" alphabet with "=" fill), read strictly: one text
// has exactly one reading, so what a check sees is what is decoded.
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// The number of bytes the text decodes to, or nothing when it is not strict standard base64:
// a length that is not a multiple of four, a character outside the alphabet (line breaks and
// blanks included), "=" anywhere but as the fill of the last group, or fill bits left set.
std::optional<size_t> decoded_size(std::string_view text);

// The bytes of strict standard base64, or nothing (the rules of `decoded_size`).
std::optional<std::string> decode(std::string_view text);

// The standard, filled base64 text of the bytes.
std::string encode(std::string_view bytes);

}  // namespace base64
