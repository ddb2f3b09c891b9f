#include "console_binding.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "json_text.h"
#include "temp_tree.h"

using console_binding::Resolved;
using console_binding::Source;
using nlohmann::json;

namespace {

const Result<std::optional<std::string>> NOTHING_RECORDED{std::in_place, std::nullopt};
const std::string REFUSED_HTTP = "http://evil.example is not https (plain http is allowed only for localhost)";

std::string record(const std::string& origin, const std::string& source) {
  return json_text::compact({{"origin", origin}, {"recordedAt", 1}, {"source", source}});
}

// The host data directory of a temporary home, and what its recorded console file holds.
struct HostDir {
  TempTree tree;
  std::string dir = tree.path("Zelvor Host");
  std::string file = dir + "/console.json";
  void holds(const std::string& contents) const { tree.write("Zelvor Host/console.json", contents); }
  std::optional<json> stored() const {
    auto text = TempTree::read(file);
    return text ? json_text::parse(*text) : std::nullopt;
  }
};

}  // namespace

TEST(HostDir, UnderTheHomesDataDirectory) {
  EXPECT_EQ(console_binding::host_dir(FakeEnv{{{"HOME", "/home/ada"}}}.reader()), "/home/ada/.local/share/Zelvor Host");
  EXPECT_EQ(console_binding::host_dir(FakeEnv{}.reader()), "/.local/share/Zelvor Host");
}

TEST(ReadBinding, RecordedOriginOrWhyTheFileIsBroken) {
  const std::string unreadable = "the recorded console file is unreadable — re-enrol to record it again";
  const std::string no_origin = "the recorded console file has no origin — re-enrol to record it again";
  const std::string not_bare = "the recorded console is not a bare origin — re-enrol to record it again";
  struct Case {
    std::string contents;
    Result<std::optional<std::string>> expected;
  } cases[] = {
      {record("https://a.example", "enrolment"), std::optional<std::string>("https://a.example")},
      {R"({"origin":"http://[::1]:8080"})", std::optional<std::string>("http://[::1]:8080")},
      {"", fail(unreadable)},
      {"{\"origin\":", fail(unreadable)},
      {"{\"origin\":\"https://a.example\xff\"}", fail(unreadable)},
      {"[\"https://a.example\"]", fail(no_origin)},
      {R"({"origin": 5})", fail(no_origin)},
      {R"({"source": "enrolment"})", fail(no_origin)},
      {R"({"origin":"https://a.example/"})", fail(not_bare)},
      {R"({"origin":" https://a.example"})", fail(not_bare)},
      {R"({"origin":"https://A.example"})", fail(not_bare)},
      {R"({"origin":"http://evil.example"})",
       fail("the recorded console is unusable (" + REFUSED_HTTP + ") — re-enrol to record it again")},
  };
  for (const auto& c : cases) {
    HostDir host;
    host.holds(c.contents);
    EXPECT_EQ(console_binding::read_binding(host.dir), c.expected) << c.contents;
  }
}

TEST(ReadBinding, FileThatExistsInAnyFormIsNeverAbsent) {
  const std::string unreadable = "the recorded console file is unreadable — re-enrol to record it again";
  HostDir missing;
  EXPECT_EQ(console_binding::read_binding(missing.dir), NOTHING_RECORDED) << "no directory";
  missing.tree.mkdir("Zelvor Host");
  EXPECT_EQ(console_binding::read_binding(missing.dir), NOTHING_RECORDED) << "no file";

  HostDir directory;
  directory.tree.mkdir("Zelvor Host/console.json");
  EXPECT_EQ(console_binding::read_binding(directory.dir), fail(unreadable));

  HostDir dangling;
  dangling.tree.mkdir("Zelvor Host");
  std::filesystem::create_symlink(dangling.tree.path("gone"), dangling.file);
  EXPECT_EQ(console_binding::read_binding(dangling.dir), fail(unreadable));

  HostDir fifo;
  fifo.tree.mkdir("Zelvor Host");
  ASSERT_EQ(mkfifo(fifo.file.c_str(), 0600), 0);
  EXPECT_EQ(console_binding::read_binding(fifo.dir), fail(unreadable)) << "and it returns at once";
}

TEST(WriteBinding, CompactSortedOwnerOnlyRecord) {
  HostDir host;
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(console_binding::write_binding(host.dir, "https://a.example", Source::Migration));
  const auto text = TempTree::read(host.file).value_or("");
  const auto stored = host.stored().value_or(json());
  ASSERT_TRUE(stored.is_object()) << text;
  const auto at = stored["recordedAt"].get<int64_t>();
  EXPECT_EQ(text, R"({"origin":"https://a.example","recordedAt":)" + std::to_string(at) + R"(,"source":"migration"})");
  EXPECT_GE(at, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_EQ(TempTree::mode(host.file), 0600u);

  TempTree tree;
  auto blocked =
      console_binding::write_binding(tree.write("a-file", "") + "/Zelvor Host", "https://a.example", Source::Enrolment);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

TEST(RecordEnrolment, RecordsOnlyAProvisionWithAnInstallToken) {
  struct Case {
    json provision;
    Result<void> reply;
    std::optional<std::string> recorded;  // the origin in the file afterwards
  } cases[] = {
      {{{"serverUrl", "https://a.example"}}, {}, std::nullopt},
      {{{"serverUrl", "https://a.example"}, {"installToken", ""}}, {}, std::nullopt},
      {{{"serverUrl", "https://a.example"}, {"installToken", 5}}, {}, std::nullopt},
      {json::array({1}), {}, std::nullopt},
      {{{"installToken", "t"}}, fail("the provision has no serverUrl"), std::nullopt},
      {{{"installToken", "t"}, {"serverUrl", 7}}, fail("the provision has no serverUrl"), std::nullopt},
      {{{"installToken", "t"}, {"serverUrl", "http://evil.example/x"}},
       fail("enrolment refused: " + REFUSED_HTTP),
       std::nullopt},
      {{{"installToken", "t"}, {"serverUrl", " HTTPS://Console.Example:443/api/ "}}, {}, "https://console.example"},
  };
  for (const auto& c : cases) {
    HostDir host;
    EXPECT_EQ(console_binding::record_enrolment(host.dir, c.provision), c.reply) << c.provision;
    const auto stored = host.stored();
    EXPECT_EQ(stored ? std::optional((*stored)["origin"].get<std::string>()) : std::nullopt, c.recorded) << c.provision;
    if (stored) {
      EXPECT_EQ((*stored)["source"], "enrolment");
    }
  }
}

TEST(Resolve, ChoosesTheConsoleAndWordsTheWarning) {
  const admin_config::Admin none;
  const admin_config::Admin administered{.server_url = "https://admin.example"};
  const json enrolled_elsewhere = {{"installToken", "t"}, {"serverUrl", "  https://other.example/x "}};
  const json enrolled_here = {{"installToken", "t"}, {"serverUrl", "https://r.example/api/"}};
  const std::string recorded = record("https://r.example", "enrolment");
  struct Case {
    const char* what;
    std::optional<std::string> file;
    json config;
    admin_config::Admin admin;
    Resolved expected;
  } cases[] = {
      {"administrator console wins over a different record",
       recorded,
       enrolled_here,
       administered,
       {"https://admin.example",
        "This device's console is set by your administrator (https://admin.example). Zelvor ignored "
        "https://r.example and sends its install token only to https://admin.example."}},
      {"administrator console equal to the record",
       record("https://admin.example", "migration"),
       enrolled_here,
       administered,
       {"https://admin.example", std::nullopt}},
      {"administrator console and a broken record",
       "",
       enrolled_here,
       administered,
       {"https://admin.example", std::nullopt}},
      {"broken record",
       "",
       enrolled_here,
       none,
       {std::nullopt,
        "Zelvor is not sending its install token: the recorded console file is unreadable — re-enrol to record it "
        "again."}},
      {"nothing recorded, not enrolled", std::nullopt, {{"serverUrl", "https://r.example"}}, none, {}},
      {"nothing recorded, no console named", std::nullopt, {{"installToken", "t"}, {"serverUrl", "  "}}, none, {}},
      {"first use with a refused console",
       std::nullopt,
       {{"installToken", "t"}, {"serverUrl", "http://evil.example"}},
       none,
       {std::nullopt,
        "Zelvor is not sending its install token to the console in ~/.zelvor/config.json: " + REFUSED_HTTP + "."}},
      {"recorded console, configuration names another",
       recorded,
       enrolled_elsewhere,
       none,
       {"https://r.example",
        "~/.zelvor/config.json now names https://other.example/x as the console, but this device was enrolled with "
        "https://r.example. Zelvor ignored the change and sends its install token only to https://r.example. "
        "Re-enrol in the app to move to another console."}},
      {"recorded console, configuration names a refused one",
       recorded,
       {{"serverUrl", "ftp://r.example"}},
       none,
       {"https://r.example",
        "~/.zelvor/config.json now names ftp://r.example as the console, but this device was enrolled with "
        "https://r.example. Zelvor ignored the change and sends its install token only to https://r.example. "
        "Re-enrol in the app to move to another console."}},
      {"recorded console named again", recorded, enrolled_here, none, {"https://r.example", std::nullopt}},
      {"recorded console without a token", recorded, json::array(), none, {"https://r.example", std::nullopt}},
  };
  for (const auto& c : cases) {
    HostDir host;
    if (c.file) host.holds(*c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(console_binding::resolve(host.dir, c.config, c.admin), c.expected) << c.what;
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    const bool administrator_warning = c.admin.server_url && c.expected.warning;
    EXPECT_EQ(stderr_text, administrator_warning ? "[zelvor] " + *c.expected.warning + "\n" : "") << c.what;
    EXPECT_EQ(TempTree::read(host.file), c.file) << c.what << ": the record is never rewritten here";
  }
}

TEST(Resolve, FirstUseRecordsTheMigrationOnce) {
  HostDir host;
  const json config = {{"installToken", "t"}, {"serverUrl", " https://Console.Example/x "}};
  EXPECT_EQ(console_binding::resolve(host.dir, config, {}), (Resolved{.console = "https://console.example"}));
  const auto stored = host.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["source"], "migration");
  EXPECT_EQ(console_binding::enrolled_console(host.dir), std::nullopt);

  // The record now decides: a later change of serverUrl does not move the token.
  const json moved = {{"installToken", "t"}, {"serverUrl", "https://new.example"}};
  EXPECT_EQ(console_binding::resolve(host.dir, moved, {}).console, "https://console.example");
  ASSERT_TRUE(console_binding::record_enrolment(host.dir, moved));
  EXPECT_EQ(console_binding::resolve(host.dir, moved, {}), (Resolved{.console = "https://new.example"}));
  EXPECT_EQ(console_binding::enrolled_console(host.dir), "https://new.example");
}

TEST(Resolve, FailedMigrationWriteStillUsesTheConsole) {
  TempTree tree;
  const std::string dir = tree.write("a-file", "") + "/Zelvor Host";
  const json config = {{"installToken", "t"}, {"serverUrl", "https://console.example"}};
  EXPECT_EQ(console_binding::resolve(dir, config, {}), (Resolved{.console = "https://console.example"}));
}

TEST(EnrolledConsole, OnlyARecordMadeByAnEnrolment) {
  struct Case {
    std::string contents;
    std::optional<std::string> expected;
  } cases[] = {
      {record("https://a.example", "enrolment"), "https://a.example"},
      {record("https://a.example", "migration"), std::nullopt},
      {R"({"origin":"https://a.example"})", std::nullopt},
      {R"({"origin":"https://a.example","source":"Enrolment"})", std::nullopt},
      {R"({"origin":"https://a.example/","source":"enrolment"})", std::nullopt},
  };
  for (const auto& c : cases) {
    HostDir host;
    host.holds(c.contents);
    EXPECT_EQ(console_binding::enrolled_console(host.dir), c.expected) << c.contents;
  }
}
