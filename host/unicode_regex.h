#pragma once
// The host's patterns are written in the familiar Perl notation, but their digit and white-space
// classes must mean what they mean in Unicode: RE2 reads \d and \s as ASCII only (and its \s
// leaves out the vertical tab). `pattern` rewrites those classes so a pattern can be kept in
// code exactly as it is documented and still match Unicode digits and white space.
#include <string>
#include <string_view>

namespace unicode_regex {

// The characters of the Unicode White_Space property, as the body of an RE2 character class.
inline constexpr std::string_view kWhiteSpaceClass =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// The pattern with \d, \D, \s and \S replaced by their Unicode forms (decimal digits of any
// script; the White_Space property). Inside a bracketed class \d and \s are rewritten too; \D and
// \S have no bracketed form in RE2 and stay as written, so patterns avoid them there. Every other
// escape is copied unchanged.
std::string pattern(std::string_view perl);

}  // namespace unicode_regex
