#include "unicode_regex.h"

#include <re2/re2.h>

#include <gtest/gtest.h>

TEST(UnicodeRegex, DigitAndWhiteSpaceClassesFollowUnicode) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {R"(^\d+$)", "\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits
      {R"(^\d$)", "x", false},
      {R"(^\D$)", "x", true},
      {R"(^a\sb$)", "a\vb", true},  // RE2's own \s leaves out the vertical tab
      {R"(^a\sb$)",
       "a\xE3\x80\x80"
       "b",
       true},  // ideographic space
      {R"(^a\sb$)", "a_b", false},
      {R"(^\S+$)",
       "a\xC2\xA0"
       "b",
       false},  // no-break space
      {R"(^[\s\d]+$)", " \xD9\xA3\t", true},
      {R"(^[^\]]+$)", "a]", false},  // escapes other than the classes are kept
      {R"(^[]a]+$)", "]a", true},    // a leading "]" belongs to the class
      {R"(^\\d$)", "\\d", true},     // an escaped backslash is not a class
  };
  for (const auto& c : cases) {
    const RE2 re(unicode_regex::pattern(c.pattern));
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(RE2::PartialMatch(c.text, re), c.matches) << c.pattern << " on " << c.text;
  }
}
