#include "utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // truncated 4-byte sequence: one
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // never-valid lead bytes: one each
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

TEST(Utf8, ScriptTrimUsesEcmaScriptWhiteSpace) {
  // The two sets differ in U+FEFF (ECMAScript's) and U+0085 (Unicode's).
  EXPECT_EQ(utf8::trim_js("\xEF\xBB\xBF\t name\xE2\x80\xA9\xE2\x80\xAF"), "name");
  EXPECT_EQ(utf8::trim_js("\xC2\x85name\xC2\x85"), "\xC2\x85name\xC2\x85");
  EXPECT_EQ(utf8::trim("\xC2\x85name\xEF\xBB\xBF"), "name\xEF\xBB\xBF");
  EXPECT_EQ(utf8::trim_js("\x0B\x0C\xE1\x9A\x80\xE3\x80\x80"), "");
}

TEST(Utf8, LengthAndCaseMappingWorkOnCharacters) {
  EXPECT_EQ(utf8::length(""), 0u);
  EXPECT_EQ(utf8::length("caf\xC3\xA9\xF0\x9F\x98\x80"), 5u);
  EXPECT_EQ(utf8::lower("MixED \xC3\x89T\xC3\x89"), "mixed \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utf8::lower("\xE2\x84\xAA"), "k");  // KELVIN SIGN
  EXPECT_EQ(utf8::upper("stra\xC3\x9F"
                        "e_key"),
            "STRASSE_KEY");
}

// Every way of cutting a text into two pieces decodes to the same text as the whole, and no
// piece ever carries part of a character.
TEST(Utf8Stream, EverySplitDecodesLikeTheWhole) {
  const std::string texts[] = {
      "\xE2\x82\xAC",  // € (3 bytes)
      "a\xC3\xA9"
      "b",                  // é (2 bytes)
      "\xF0\x9F\x98\x80!",  // 😀 (4 bytes)
      "x\xFF\xE2\x82"
      "y",             // invalid byte, then a broken character
      "\xE0\x80\x80",  // overlong form: three replacement characters
      "\xED\xA0\x80",  // surrogate
  };
  for (const auto& text : texts) {
    const std::string whole = utf8::lossy(text);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      utf8::StreamDecoder decoder;
      const std::string first = decoder.feed(text.substr(0, cut));
      const std::string second = decoder.feed(text.substr(cut));
      EXPECT_TRUE(utf8::valid(first) && utf8::valid(second));
      EXPECT_EQ(first + second + decoder.finish(), whole) << "cut at " << cut;
    }
  }
}

TEST(Utf8Stream, HoldsBackOnlyAnUnfinishedCharacter) {
  utf8::StreamDecoder decoder;
  EXPECT_EQ(decoder.feed("ab\xF0\x9F"), "ab");
  EXPECT_EQ(decoder.feed("\x98"), "");
  EXPECT_EQ(decoder.feed("\x80"
                         "c"),
            "\xF0\x9F\x98\x80"
            "c");
  // A stream that ends inside a character gives one replacement character, not nothing.
  EXPECT_EQ(decoder.feed("\xE2\x82"), "");
  EXPECT_EQ(decoder.finish(), "\xEF\xBF\xBD");
  // Bytes that cannot begin a character are never held back.
  EXPECT_EQ(decoder.feed("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decoder.feed("\xC3\xA9\x80"), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(Utf8, WholePrefixNeverEndsInsideACharacter) {
  // "a€😀b": a (1 byte), € (3), 😀 (4), b (1).
  const std::string text =
      "a\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b";
  const size_t expected[] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 9, 9};  // for limits 0 to 10
  for (size_t limit = 0; limit < std::size(expected); ++limit) {
    EXPECT_EQ(utf8::whole_prefix(text, limit), expected[limit]) << "limit " << limit;
  }
}
