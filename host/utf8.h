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

}  // namespace utf8
