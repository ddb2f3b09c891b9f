#include "charset.h"

#include <gtest/gtest.h>

using charset::charset_parameter;
using charset::decode;
using charset::encoding_for_label;

TEST(Charset, LabelsFollowTheWebStandard) {
  struct Case {
    const char* label;
    std::optional<std::string> encoding;
  } cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8\t", "UTF-8"},        // ASCII white space trimmed, case ignored
      {"latin1", "windows-1252"},  // the web reads Latin-1 as windows-1252
      {"ISO_8859-1:1987", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf-16", "UTF-16LE"},
      {"sjis", "Shift_JIS"},
      {"gb2312", "GBK"},
      {"iso-2022-kr", "replacement"},
      {"iso-8859-16", "ISO-8859-16"},
      {"utf-32", std::nullopt},  // not a web encoding
      {"x-unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(Charset, ParameterOnlyFromAWellFormedMediaType) {
  struct Case {
    const char* content_type;
    std::optional<std::string> charset;
  } cases[] = {
      {"application/json; charset=iso-8859-1", "iso-8859-1"},
      {"text/plain;CHARSET=koi8-r", "koi8-r"},                  // parameter names ignore case
      {"text/plain; charset=\"utf-16be\"", "utf-16be"},         // quoted value
      {"text/plain; charset=\"a\\\"b\"; x=y", "a\"b"},          // quoted-pair inside the quotes
      {"text/plain; foo=bar; charset=gbk ", "gbk"},             // trailing white space removed
      {"text/plain; charset=; charset=latin1", "latin1"},       // an empty value does not count
      {"text/plain; charset=latin1; charset=utf-8", "latin1"},  // the first one counts
      {"text/plain; charset =latin1", std::nullopt},            // "charset " is no token
      {"application/json", std::nullopt},
      {"json; charset=latin1", std::nullopt},            // no subtype
      {"text/ plain; charset=latin1", std::nullopt},     // blank before the subtype
      {"text/plain; charset=latin1\x01", std::nullopt},  // control character
      {"text/plain; charset=\xC3\xA9", std::nullopt},    // not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
}

TEST(Charset, DecodesByByteOrderMarkThenLabelThenUtf8) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string text;
  } cases[] = {
      {"\"caf\xE9\"", "application/json; charset=iso-8859-1", "\"caf\xC3\xA9\""},
      {"\x80", "text/plain; charset=latin1", "\xE2\x82\xAC"},         // windows-1252: euro sign
      {"\xEF\xBB\xBF{}", std::nullopt, "{}"},                         // UTF-8 mark removed
      {"\xFF\xFE{\0}\0"s, "application/json; charset=koi8-r", "{}"},  // the mark beats the label
      {"\xFE\xFF\0{\0}"s, std::nullopt, "{}"},
      {"{\0}\0"s, "application/json; charset=utf-16", "{}"},              // "utf-16" is little-endian
      {"a\xFF", "application/json; charset=x-unknown", "a\xEF\xBF\xBD"},  // unknown label: UTF-8
      {"a\xFF", std::nullopt, "a\xEF\xBF\xBD"},
      {"a\0b"s, "text/plain; charset=utf-16le", "a\xEF\xBF\xBD"},     // odd last byte
      {"\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},             // Cyrillic a
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},  // hiragana a
      {"\xA4", "text/plain; charset=iso-8859-16", "\xE2\x82\xAC"},
      {"\x80", "text/plain; charset=x-user-defined", "\xEF\x9E\x80"},   // U+F780
      {"anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},  // replacement encoding
      {"", "text/plain; charset=iso-2022-kr", ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto type = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode(c.body, type), c.text) << c.content_type.value_or("(none)");
  }
}
