#include "utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                    // truncated 4-byte sequence: one
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // never-valid lead bytes: one each
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: one per byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(utf8::trim(" \t\n host \r\n"), "host");
  EXPECT_EQ(utf8::trim("\xC2\xA0name\xE3\x80\x80"), "name");  // no-break and ideographic space
  EXPECT_EQ(utf8::trim("   "), "");
  EXPECT_EQ(utf8::trim("a b"), "a b");
}

TEST(Utf8, LengthAndCaseMappingWorkOnCharacters) {
  EXPECT_EQ(utf8::length(""), 0u);
  EXPECT_EQ(utf8::length("caf\xC3\xA9\xF0\x9F\x98\x80"), 5u);
  EXPECT_EQ(utf8::lower("MixED \xC3\x89T\xC3\x89"), "mixed \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utf8::lower("\xE2\x84\xAA"), "k");  // KELVIN SIGN
  EXPECT_EQ(utf8::upper("stra\xC3\x9F" "e_key"), "STRASSE_KEY");
}
