#include "user_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "file_reader.h"
#include "temp_tree.h"

using nlohmann::json;

namespace {

struct Home {
  TempTree tree;
  platform::EnvReader env = FakeEnv{{{"HOME", tree.root()}}}.reader();
  std::string current() const { return tree.path(".zelvor/config.json"); }
  std::string legacy() const { return tree.path(".belmot/config.json"); }
};

}  // namespace

TEST(ReadConfig, ContentOrEmptyObject) {
  struct Case {
    std::string contents;
    json expected;
  } cases[] = {
      {"{\"tenant\": \"acme\"}", {{"tenant", "acme"}}},
      {"[1, 2]", json::array({1, 2})},  // another JSON value is returned as it is
      {"null", nullptr},
      {"{\"tenant\": ", json::object()},      // not JSON
      {"{\"t\": \"\xff\"}", json::object()},  // not UTF-8
      {"", json::object()},
  };
  for (const auto& c : cases) {
    Home home;
    home.tree.write(".zelvor/config.json", c.contents);
    EXPECT_EQ(read_config(home.env), c.expected) << c.contents;
  }
  Home none;
  EXPECT_EQ(read_config(none.env), json::object());
  none.tree.mkdir(".zelvor/config.json");
  EXPECT_EQ(read_config(none.env), json::object()) << "a directory in place of the file";
}

TEST(ReadConfig, LegacyFileOnlyWhenTheCurrentOneIsMissing) {
  Home home;
  home.tree.write(".belmot/config.json", "{\"from\": \"legacy\"}");
  EXPECT_EQ(read_config(home.env), json({{"from", "legacy"}}));
  home.tree.write(".zelvor/config.json", "{\"from\": \"current\"}");
  EXPECT_EQ(read_config(home.env), json({{"from", "current"}}));
}

TEST(ConfigRewritable, OnlyAMissingFileOrAJsonObject) {
  struct Case {
    std::optional<std::string> contents;  // nothing: no file
    bool rewritable;
  } cases[] = {
      {std::nullopt, true},
      {"{\"tenant\": \"acme\"}", true},
      {"{\"tenant\": ", false},  // a hand edit gone wrong: it reads as an empty object
      {"", false},
      {"{\"t\": \"\xff\"}", false},  // not UTF-8
      {"[1, 2]", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    Home home;
    if (c.contents) home.tree.write(".zelvor/config.json", *c.contents);
    EXPECT_EQ(config_rewritable(home.env), c.rewritable) << c.contents.value_or("(no file)");
  }
  Home unreadable;
  unreadable.tree.mkdir(".zelvor/config.json");
  EXPECT_FALSE(config_rewritable(unreadable.env)) << "a directory in place of the file";
  Home legacy;
  legacy.tree.write(".belmot/config.json", "not json");
  EXPECT_FALSE(config_rewritable(legacy.env)) << "the legacy file is the one read";
}

// The file is the user's to edit, so it may be anything: a file far longer than any
// configuration, or a link to a kernel file that never ends, is neither read whole nor rewritten.
TEST(ReadConfig, AFileNoConfigurationCouldBeIsNotReadWholeNorRewritten) {
  Home huge;
  const std::string path = huge.tree.write(".zelvor/config.json", "{\"tenant\": \"acme\"}");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file_reader::CONFIG_CAP.bytes) + 1), 0);
  EXPECT_EQ(read_config(huge.env), json::object());
  EXPECT_FALSE(config_rewritable(huge.env));

  Home endless;
  endless.tree.mkdir(".zelvor");
  std::filesystem::create_symlink("/dev/zero", endless.current());
  EXPECT_EQ(read_config(endless.env), json::object());
  EXPECT_FALSE(config_rewritable(endless.env));
  std::filesystem::remove(endless.current());
  std::filesystem::create_symlink("/proc/self/environ", endless.current());
  EXPECT_FALSE(config_rewritable(endless.env));
}

TEST(WriteConfigKeys, FirstWriteCopiesTheLegacyKeysAndLeavesTheLegacyFileAlone) {
  Home home;
  const std::string legacy_text = "{\"tenant\":\"acme\",\"installToken\":\"t\"}";
  home.tree.write(".belmot/config.json", legacy_text);
  ASSERT_TRUE(write_config_keys({{"hadSession", true}}, home.env));
  EXPECT_EQ(TempTree::read(home.current()),
            "{\n  \"hadSession\": true,\n  \"installToken\": \"t\",\n  \"tenant\": \"acme\"\n}");
  EXPECT_EQ(TempTree::mode(home.current()), 0600u);
  EXPECT_EQ(TempTree::read(home.legacy()), legacy_text);
}

TEST(WriteConfigKeys, SetsOnlyItsKeysAndReplacesThemWhole) {
  Home home;
  const std::string path =
      home.tree.write(".zelvor/config.json", R"({"keep": [1], "nested": {"a": 1, "b": 2}, "x": 0})");
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_config_keys({{"nested", {{"c", 3}}}, {"x", "new"}}, home.env));
  EXPECT_EQ(read_config(home.env), json({{"keep", {1}}, {"nested", {{"c", 3}}}, {"x", "new"}}));
  EXPECT_EQ(TempTree::mode(path), 0600u);
}

TEST(WriteConfigKeys, RemovedKeysLeaveTheFileBeforeTheKeysAreSet) {
  Home home;
  home.tree.write(".zelvor/config.json", R"({"agentToken": "in clear", "keep": 1, "authMethod": "apikey"})");
  ASSERT_TRUE(write_config_keys({{"authMethod", "oauth"}}, {"agentToken", "absent"}, home.env));
  EXPECT_EQ(read_config(home.env), json({{"authMethod", "oauth"}, {"keep", 1}}));
}

TEST(WriteConfigKeys, NonObjectFileOrKeysStartFromWhatIsUsable) {
  Home home;
  home.tree.write(".zelvor/config.json", "[\"not\", \"an object\"]");
  ASSERT_TRUE(write_config_keys({{"a", 1}}, home.env));
  EXPECT_EQ(TempTree::read(home.current()), "{\n  \"a\": 1\n}");
  ASSERT_TRUE(write_config_keys(json::array({1}), home.env));  // sets nothing, still rewrites
  EXPECT_EQ(TempTree::read(home.current()), "{\n  \"a\": 1\n}");
  home.tree.write(".zelvor/config.json", "not json");
  ASSERT_TRUE(write_config_keys(nullptr, home.env));
  EXPECT_EQ(TempTree::read(home.current()), "{}");
}

TEST(WriteConfigKeys, FileNestedTooDeepReadsAsMalformedAndIsReplaced) {
  // Any program of the user can write this file; a value nested this deep once crashed the
  // rewrite that every policy refresh makes.
  Home home;
  const size_t levels = 120000;
  home.tree.write(".zelvor/config.json", "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}");
  EXPECT_EQ(read_config(home.env), json::object());
  ASSERT_TRUE(write_config_keys({{"a", 1}}, home.env));
  EXPECT_EQ(TempTree::read(home.current()), "{\n  \"a\": 1\n}");
}

TEST(WriteConfigKeys, DirectoryThatCannotBeCreatedIsAnOsError) {
  TempTree tree;
  const std::string file_as_home = tree.write("plain-file", "");
  auto written = write_config_keys({{"a", 1}}, FakeEnv{{{"HOME", file_as_home}}}.reader());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}
