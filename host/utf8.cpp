#include "utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace utf8 {
namespace {

// The length of the character that a lead byte begins; 0 for a byte that begins none.
size_t sequence_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead` in a well-formed character (the narrower ranges after
// E0, ED, F0 and F4 exclude overlong forms, surrogates and values past U+10FFFF).
bool second_byte_fits(uint8_t lead, uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return second >= 0x80 && second <= 0xBF;
  }
}

// How many bytes at the end of `bytes` are the well-formed beginning of a character that
// the bytes do not finish.
size_t unfinished_tail(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const uint8_t byte = s[n - back];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const size_t need = sequence_length(byte);
    if (need <= back) return 0;
    if (back >= 2 && !second_byte_fits(byte, s[n - back + 1])) return 0;
    for (size_t i = 2; i < back; ++i) {
      if ((s[n - back + i] & 0xC0) != 0x80) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace

bool valid(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT steps over one maximal subpart of an ill-formed sequence, the unit that the
    // Unicode standard (and WHATWG decoding) replaces by one U+FFFD.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

namespace {
// The text without the leading and trailing characters for which `is_space` holds.
template <class IsSpace>
std::string trim_where(std::string_view text, IsSpace is_space) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !is_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !is_space(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}
}  // namespace

std::string trim(std::string_view text) {
  return trim_where(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

bool is_js_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string trim_js(std::string_view text) {
  return trim_where(text, [](UChar32 c) { return is_js_space(static_cast<char32_t>(c)); });
}

size_t length(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // every byte but a continuation byte
  }
  return count;
}

size_t whole_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = limit;
  // A continuation byte right after the cut belongs to the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

size_t utf16_length(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++count;  // each character: one unit
    if (byte >= 0xF0) ++count;           // and a second for one past U+FFFF (a surrogate pair)
  }
  return count;
}

namespace {
template <class Map>
std::string case_mapped(std::string_view text, Map map) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  map(wide);
  std::string out;
  wide.toUTF8String(out);
  return out;
}
}  // namespace

std::string lower(std::string_view text) {
  return case_mapped(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

std::string upper(std::string_view text) {
  return case_mapped(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

std::string StreamDecoder::feed(std::string_view bytes) {
  std::string data = std::move(held_);
  data.append(bytes);
  const size_t keep = unfinished_tail(data);
  held_ = data.substr(data.size() - keep);
  data.resize(data.size() - keep);
  return lossy(data);
}

std::string StreamDecoder::finish() {
  std::string rest = lossy(held_);
  held_.clear();
  return rest;
}

}  // namespace utf8
