#include "platform.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_tree.h"

namespace {

std::string script(const TempTree& tree, const std::string& name, const std::string& body) {
  const std::string path = tree.write(name, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

TEST(ConfigDir, FollowsHomeAndFallsBackToRoot) {
  EXPECT_EQ(platform::config_dir(FakeEnv{{{"HOME", "/home/ada"}}}.reader()), "/home/ada/.zelvor");
  EXPECT_EQ(platform::config_dir(FakeEnv{}.reader()), "/.zelvor");
}

TEST(ConfigDir, HomeThatIsNotUnicodeCountsAsUnset) {
  const char* saved = std::getenv("HOME");
  const std::string keep = saved ? saved : "";
  setenv("HOME", "/home/\xff", 1);
  EXPECT_EQ(platform::config_dir(), "/.zelvor");
  if (saved)
    setenv("HOME", keep.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(ConfigReadPath, PrefersTheCurrentDirectoryThenTheLegacyOne) {
  TempTree home;
  const auto env = FakeEnv{{{"HOME", home.root()}}}.reader();
  const std::string current = home.path(".zelvor/config.json");
  const std::string legacy = home.path(".belmot/config.json");
  EXPECT_EQ(platform::config_read_path("config.json", env), current) << "neither exists";
  home.write(".belmot/config.json", "{}");
  EXPECT_EQ(platform::config_read_path("config.json", env), legacy) << "only the legacy file";
  home.mkdir(".zelvor/config.json");  // a file of any type counts
  EXPECT_EQ(platform::config_read_path("config.json", env), current) << "both exist";
}

TEST(Username, FirstVariableThatIsSetDecides) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;
  } cases[] = {
      {{{"USER", "ada"}, {"LOGNAME", "bob"}}, "ada"},
      {{{"USER", ""}, {"LOGNAME", "bob"}}, "unknown"},  // set but empty still decides
      {{{"LOGNAME", "bob"}}, "bob"},
      {{{"USERNAME", "cy"}, {"LOGNAME", "bob"}}, "cy"},
      {{}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::username(FakeEnv{c.vars}.reader()), c.expected);
}

TEST(Hostname, TrimmedOutputWhateverTheExitStatus) {
  TempTree tree;
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"printf '  build-box \\n'", "build-box"},
      {"printf 'named'; echo noise >&2; exit 3", "named"},
      {"printf ' \\n\\t '", "unknown"},
      {"exit 0", "unknown"},
      {"printf 'box-\\377\\n'", "box-\xEF\xBF\xBD"},  // an invalid byte reads as U+FFFD
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(platform::hostname(script(tree, "h" + std::to_string(n++), c.body)), c.expected) << c.body;
  }
  EXPECT_EQ(platform::hostname(tree.path("missing")), "unknown");
  EXPECT_EQ(platform::hostname(std::nullopt), "unknown");
  EXPECT_NE(platform::hostname(), "");
}

TEST(Hostname, HungProgramCountsAsFailed) {
  TempTree tree;
  EXPECT_EQ(platform::hostname(script(tree, "hang", "printf partial; exec sleep 30")), "unknown");
}

TEST(FindTool, OverrideThenKnownPlacesThenPath) {
  TempTree tree;
  const std::string home = tree.mkdir("home");
  const std::string bin = tree.mkdir("bin");
  FakeEnv env{{{"HOME", home}, {"PATH", "::" + bin + ":"}}};

  EXPECT_EQ(platform::find_tool("codex", env.reader()), std::nullopt);
  tree.write("bin/codex", "");
  EXPECT_EQ(platform::find_tool("codex", env.reader()), bin + "/codex") << "PATH, empty pieces skipped";
  tree.write("home/.codex/bin/codex", "");
  EXPECT_EQ(platform::find_tool("codex", env.reader()), home + "/.codex/bin/codex");
  tree.write("home/.local/bin/codex", "");
  EXPECT_EQ(platform::find_tool("codex", env.reader()), home + "/.local/bin/codex");

  env.vars["Zelvor_CODEX"] = tree.path("missing");
  EXPECT_EQ(platform::find_tool("codex", env.reader()), home + "/.local/bin/codex") << "missing override ignored";
  env.vars["Zelvor_CODEX"] = bin;  // a directory counts: only existence is tested
  EXPECT_EQ(platform::find_tool("codex", env.reader()), bin);
  EXPECT_EQ(platform::find_tool("Codex", env.reader()), std::nullopt) << "names are case-sensitive";
}

TEST(FindTool, OtherNamesUseClaudesVariableAndPlacesThenPathUnderTheirOwnName) {
  TempTree tree;
  const std::string home = tree.mkdir("home");
  const std::string bin = tree.mkdir("bin");
  FakeEnv env{{{"HOME", home}, {"PATH", bin}}};
  tree.write("bin/aider", "");
  EXPECT_EQ(platform::find_tool("aider", env.reader()), bin + "/aider");
  tree.write("home/.claude/local/claude", "");
  EXPECT_EQ(platform::find_tool("aider", env.reader()), home + "/.claude/local/claude");
  env.vars["Zelvor_CLAUDE"] = bin + "/aider";
  EXPECT_EQ(platform::find_tool("aider", env.reader()), bin + "/aider");
  tree.write("home/.npm-global/bin/copilot", "");
  EXPECT_EQ(platform::find_tool("copilot", env.reader()), home + "/.npm-global/bin/copilot");
}
