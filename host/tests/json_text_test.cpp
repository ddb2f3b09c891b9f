#include "json_text.h"

#include <gtest/gtest.h>

using json_text::json;

TEST(JsonText, CompactSortsKeysAtEveryDepthAndEscapes) {
  auto v = json_text::parse(R"({"b": 1, "a": {"d": 2, "c": 3}, "s": "line\nfeed\u0001 é"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json_text::compact(*v), "{\"a\":{\"c\":3,\"d\":2},\"b\":1,\"s\":\"line\\nfeed\\u0001 \xC3\xA9\"}");
  EXPECT_EQ(json_text::compact(json(nullptr)), "null");
}

TEST(JsonText, ParseRefusesWithoutThrowing) {
  for (const char* bad : {"", "{", "{'a':1}", "[1,]", "\xFF"}) EXPECT_FALSE(json_text::parse(bad)) << bad;
  EXPECT_EQ(json_text::parse("[1]")->size(), 1u);
}

TEST(JsonText, NestingBeyond128LevelsIsRefused) {
  const auto arrays = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const auto objects = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
  };
  EXPECT_TRUE(json_text::parse(arrays(128)));
  EXPECT_FALSE(json_text::parse(arrays(129)));
  EXPECT_TRUE(json_text::parse(objects(128)));
  EXPECT_FALSE(json_text::parse(objects(129)));
  EXPECT_TRUE(json_text::parse("[" + objects(127) + "]"));
  EXPECT_FALSE(json_text::parse("[" + objects(128) + "]"));
  // A quarter of a megabyte that would exhaust the stack when serialised, had it been accepted.
  EXPECT_FALSE(json_text::parse(arrays(120000)));
}

TEST(JsonText, InvalidUtf8InStringsIsReplaced) { EXPECT_EQ(json_text::compact(json("a\xFF")), "\"a\xEF\xBF\xBD\""); }

TEST(JsonText, PrettyIsTheConfigurationForm) {
  json v = {{"z", json::array()}, {"a", json::object()}, {"m", {1, 2}}};
  EXPECT_EQ(json_text::pretty(v), "{\n  \"a\": {},\n  \"m\": [\n    1,\n    2\n  ],\n  \"z\": []\n}");
}
