#include "ai_tools.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "fake_machine.h"

using nlohmann::json;

namespace {

void touch(const std::string& path, int64_t mtime) {
  const utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

const ai_tools::ToolFinder NO_TOOLS = [](const std::string&) { return std::optional<std::string>(); };

// 2026-03-01 10:59:59 and 10:00:00 UTC.
constexpr int64_t AT_10_59_59 = 1'772'362'799;
constexpr int64_t AT_10_00 = 1'772'359'200;

}  // namespace

TEST(AiTools, ToolsAndOsVersion) {
  TempTree home;
  home.mkdir(".ollama");
  machine::View view = fake_machine::over(home);
  view.read_file = fake_machine::files(
      {{"/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID_LIKE=x\nVERSION_ID=\"12\"\n"}});
  const ai_tools::ToolFinder codex_only = [](const std::string& t) {
    return t == "codex" ? std::optional<std::string>("/usr/bin/codex") : std::nullopt;
  };
  EXPECT_EQ(ai_tools::device_ai_tools(view, {"ChatGPT"}, codex_only),
            json::parse(R"({"os": "linux", "osVersion": "12", "tools": ["ChatGPT", "codex CLI", "ollama CLI"]})"));

  view.read_file = fake_machine::no_file;
  EXPECT_EQ(ai_tools::device_ai_tools(view, {}, NO_TOOLS)["osVersion"], "");

  fake_machine::Programs programs;
  programs.outputs["sw_vers"] = " 15.4.1\n";
  home.write(".local/bin/aider", "");
  const machine::View mac = fake_machine::over(home, "darwin", {}, programs);
  EXPECT_EQ(ai_tools::device_ai_tools(mac, {}, NO_TOOLS),
            json::parse(R"({"os": "macos", "osVersion": "15.4.1", "tools": ["ollama CLI", "aider"]})"));
  EXPECT_EQ(ai_tools::os_version(fake_machine::over(home, "darwin")), "") << "sw_vers missing";
}

TEST(AiTools, ShadowKeepsTheAiExtensions) {
  const json browsers = json::parse(R"([
    {"browser": "Google Chrome", "extensions": [
      {"ai": true, "aiId": "chatgpt", "broad": true, "id": "a", "name": "ChatGPT"},
      {"ai": false, "aiId": null, "broad": true, "id": "b", "name": "Other"},
      {"ai": true, "broad": false, "id": "c", "name": "No id"}]},
    {"extensions": [{"ai": true, "aiId": "claude", "broad": false, "id": "d", "name": "Claude"}]},
    {"browser": "Firefox", "extensions": {"not": "a list"}}
  ])");
  EXPECT_EQ(ai_tools::device_ai_shadow({"Cursor"}, browsers), json::parse(R"({"apps": ["Cursor"], "extensions": [
    {"aiId": "chatgpt", "broad": true, "browser": "Google Chrome", "id": "a", "name": "ChatGPT"},
    {"aiId": null, "broad": false, "browser": "Google Chrome", "id": "c", "name": "No id"},
    {"aiId": "claude", "broad": false, "browser": "", "id": "d", "name": "Claude"}
  ]})"));
  EXPECT_EQ(ai_tools::device_ai_shadow({}, json::object()), json::parse(R"({"apps": [], "extensions": []})"));
}

TEST(AiTools, NewestModificationTime) {
  TempTree home;
  const machine::View view = fake_machine::over(home);
  const std::string projects = home.mkdir(".claude/projects");
  touch(home.write(".claude/projects/p1/session.jsonl", ""), AT_10_59_59);
  touch(home.path(".claude/projects/p1"), AT_10_00 - 100);
  EXPECT_EQ(ai_tools::newest_mtime(view, projects, 2), AT_10_59_59);
  EXPECT_EQ(ai_tools::newest_mtime(view, projects, 1), 0) << "at depth 1 directories are not entered";
  touch(home.write(".claude/projects/direct.txt", ""), 100);
  EXPECT_EQ(ai_tools::newest_mtime(view, projects, 1), 100);
  touch(home.write(".claude/projects/p1/deeper/late.jsonl", ""), AT_10_59_59 + 50);
  touch(home.path(".claude/projects/p1/deeper"), 10);
  touch(home.path(".claude/projects/p1"), AT_10_00);
  EXPECT_EQ(ai_tools::newest_mtime(view, projects, 2), AT_10_59_59) << "depth 2 reads files one level down only";
  EXPECT_EQ(ai_tools::newest_mtime(view, home.path("missing"), 3), 0);

  // Only the 8 entries newest by their own time are searched.
  const std::string sessions = home.mkdir(".codex/sessions");
  for (int i = 0; i < 20; ++i) {
    const std::string dir = ".codex/sessions/s" + std::to_string(i);
    touch(home.write(dir + "/f", ""), 5'000 + i);
    touch(home.path(dir), 1'000 + (i == 3 ? 0 : 100 + i));
  }
  touch(home.path(".codex/sessions/s3/f"), 9'000'000);
  EXPECT_EQ(ai_tools::newest_mtime(view, sessions, 2), 5'019);
}

TEST(AiTools, AgentActivityPerHost) {
  TempTree home;
  touch(home.write(".claude/projects/p/s.jsonl", ""), AT_10_59_59);
  touch(home.write("elsewhere/session-state/x/y", ""), 7'300);
  touch(home.write(".codex/sessions/2026/03/01/r.jsonl", ""), AT_10_00 + 1);
  EXPECT_EQ(ai_tools::device_agent_activity(
                fake_machine::over(home, "linux", {{{"CODEX_HOME", ""}, {"COPILOT_HOME", home.path("elsewhere")}}})),
            json::parse(R"({"activity": [
              {"host": "claude-code", "lastActiveEpoch": )" +
                        std::to_string(AT_10_00) + R"(},
              {"host": "codex", "lastActiveEpoch": )" +
                        std::to_string(AT_10_00) + R"(},
              {"host": "copilot", "lastActiveEpoch": 7200}
            ]})"));
  TempTree empty;
  EXPECT_EQ(ai_tools::device_agent_activity(fake_machine::over(empty)), json::parse(R"({"activity": []})"));
}

TEST(AiTools, SensitiveNames) {
  TempTree home;
  for (const char* name : {".ENV.local", "my-key.json", "cert.PEM", "env", "id_rsa.pub", "id_ed25519", ".env",
                           "notes.txt", "Credentials", "server.key.bak"}) {
    home.write(name, "");
  }
  json found = ai_tools::dir_sensitive(fake_machine::over(home), "   ");
  EXPECT_EQ(found["dir"], home.root());
  std::sort(found["sensitive"].begin(), found["sensitive"].end());
  EXPECT_EQ(found["sensitive"], json({".env", ".env.local", "cert.pem", "credentials", "id_ed25519", "my-key.json"}));

  TempTree many;
  for (int i = 0; i < 70; ++i) many.write("k" + std::to_string(i) + ".pem", "");
  EXPECT_EQ(ai_tools::dir_sensitive(fake_machine::over(many), many.root())["sensitive"].size(), 50u);
  EXPECT_EQ(ai_tools::dir_sensitive(fake_machine::over(many), many.path("none")),
            json({{"dir", many.path("none")}, {"sensitive", json::array()}}));
}
