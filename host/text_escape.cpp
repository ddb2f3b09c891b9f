#include "text_escape.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace text_escape {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Characters a quoted text shows as an escape rather than as themselves.
bool shown_escaped(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  switch (u_charType(code_point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND);
  }
}

std::string utf8_of(char32_t c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  return std::string(bytes, static_cast<size_t>(length));
}

}  // namespace

std::string escaped(std::string_view text, const Escape& escape) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (auto replacement = escape(c < 0 ? REPLACEMENT_CHARACTER : static_cast<char32_t>(c))) {
      out += *replacement;
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string markup(std::string_view text) {
  return escaped(text, [](char32_t c) -> std::optional<std::string> {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '"':
        return "&quot;";
      case '\'':
        return "&apos;";
      default:
        return std::nullopt;
    }
  });
}

std::string quoted(std::string_view text) {
  return "\"" +
         escaped(text,
                 [](char32_t c) -> std::optional<std::string> {
                   switch (c) {
                     case '"':
                       return "\\\"";
                     case '\\':
                       return "\\\\";
                     case '\t':
                       return "\\t";
                     case '\r':
                       return "\\r";
                     case '\n':
                       return "\\n";
                     case 0:
                       return "\\0";
                     case REPLACEMENT_CHARACTER:
                       return utf8_of(c);  // what stood here may have been a byte that is not UTF-8
                     default:
                       break;
                   }
                   if (!shown_escaped(c)) return std::nullopt;
                   char escape[16];
                   std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                   return escape;
                 }) +
         "\"";
}

}  // namespace text_escape
