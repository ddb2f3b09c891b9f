#include "unicode_regex.h"

namespace unicode_regex {

namespace {
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
}  // namespace

std::string pattern(std::string_view perl) {
  std::string out;
  out.reserve(perl.size() + 64);
  bool in_class = false;
  for (size_t i = 0; i < perl.size(); ++i) {
    const char c = perl[i];
    if (c == '\\' && i + 1 < perl.size()) {
      const char e = perl[++i];
      if (e == 'd') {
        out += kDigit;
      } else if (e == 's') {
        out += in_class ? std::string(kWhiteSpaceClass) : "[" + std::string(kWhiteSpaceClass) + "]";
      } else if (e == 'D' && !in_class) {
        out += kNotDigit;
      } else if (e == 'S' && !in_class) {
        out += "[^" + std::string(kWhiteSpaceClass) + "]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    out += c;
    if (!in_class && c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a member of the class, not its end.
      if (i + 1 < perl.size() && perl[i + 1] == '^') out += perl[++i];
      if (i + 1 < perl.size() && perl[i + 1] == ']') out += perl[++i];
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

}  // namespace unicode_regex
