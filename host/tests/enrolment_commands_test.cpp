#include "enrolment_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "admin_tree.h"
#include "json_text.h"

using nlohmann::json;

namespace {

const std::string REFUSED_HTTP = "http://evil.example is not https (plain http is allowed only for localhost)";

// A temporary device: a home for the user "ada" on the host "devbox", and a machine tree for
// the administrator's files.
struct Device {
  AdminTree machine;
  std::string home = machine.mkdir("home");
  std::string hostname_program = machine.write("bin/hostname", "#!/bin/sh\necho devbox\n", 0755);
  enrolment_commands::Machine view{.env = FakeEnv{{{"HOME", home}, {"USER", "ada"}}}.reader(),
                                   .sources = machine.sources(),
                                   .hostname_program = hostname_program};

  std::string config_path() const { return home + "/.zelvor/config.json"; }
  std::string record_path() const { return home + "/.local/share/Zelvor Host/console.json"; }
  void user_config(const json& value) const { machine.write("home/.zelvor/config.json", value.dump(), 0600); }
  void record(const std::string& origin, const std::string& source) const {
    machine.write("home/.local/share/Zelvor Host/console.json",
                  json_text::compact({{"origin", origin}, {"recordedAt", 1}, {"source", source}}), 0600);
  }
  json config() const { return json_text::parse(TempTree::read(config_path()).value_or("")).value_or(json()); }
  std::optional<json> recorded() const {
    auto text = TempTree::read(record_path());
    return text ? json_text::parse(*text) : std::nullopt;
  }
  json identity() const { return enrolment_commands::identity(view); }
  Result<void> save(const json& provision) const { return enrolment_commands::save_provision(provision, view); }
};

#define DEVICE(name) \
  Device name;       \
  SKIP_UNLESS_TRUSTED(name.machine)

}  // namespace

TEST(Identity, UnconfiguredDeviceGivesTheExactRecord) {
  DEVICE(device);
  EXPECT_EQ(json_text::compact(device.identity()),
            R"({"appVersion":"1.47.0","console":null,"consoleWarning":null,"device":"devbox","enrolledConsole":null,)"
            R"("installToken":"","platform":"linux","provisionedConsole":null,"tenant":"unprovisioned","user":"ada"})");
  EXPECT_FALSE(device.recorded()) << "nothing is written";
}

TEST(Identity, TenantOnlyWhenItIsText) {
  struct Case {
    json tenant;
    std::string expected;
  } cases[] = {{"acme", "acme"}, {"", ""}, {5, "unprovisioned"}, {nullptr, "unprovisioned"}};
  for (const auto& c : cases) {
    DEVICE(device);
    device.user_config({{"tenant", c.tenant}, {"installToken", 9}});
    const json record = device.identity();
    EXPECT_EQ(record["tenant"], c.expected) << c.tenant;
    EXPECT_EQ(record["installToken"], "") << "a token that is not text counts as none";
  }
}

TEST(Identity, EnrolledInTheApplication) {
  DEVICE(device);
  ASSERT_TRUE(
      device.save({{"installToken", "tok-1"}, {"tenant", "acme"}, {"serverUrl", "https://Console.Example/x/"}}));
  const json record = device.identity();
  EXPECT_EQ(record["console"], "https://console.example");
  EXPECT_EQ(record["enrolledConsole"], "https://console.example");
  EXPECT_EQ(record["installToken"], "tok-1");
  EXPECT_EQ(record["tenant"], "acme");
  EXPECT_EQ(record["consoleWarning"], nullptr);
  EXPECT_EQ(record.size(), 10u);
}

TEST(Identity, EnrolledByOtherSoftwareRecordsAMigrationOnFirstCall) {
  DEVICE(device);
  device.user_config({{"installToken", "tok-1"}, {"serverUrl", "https://console.example"}});
  const json record = device.identity();
  EXPECT_EQ(record["console"], "https://console.example");
  EXPECT_EQ(record["enrolledConsole"], nullptr);
  ASSERT_TRUE(device.recorded());
  EXPECT_EQ((*device.recorded())["source"], "migration");
}

TEST(Identity, ProvisionedByTheAdministrator) {
  DEVICE(device);
  device.machine.write_machine_profile(
      R"({"ServerURL": "https://admin.example", "Tenant": "corp", "InstallToken": "admin-tok"})");
  device.user_config({{"installToken", "mine"}, {"tenant", "me"}, {"serverUrl", "https://mine.example"}});
  device.record("https://mine.example", "enrolment");
  testing::internal::CaptureStderr();
  const json record = device.identity();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(record["console"], "https://admin.example");
  EXPECT_EQ(record["provisionedConsole"], "https://admin.example");
  EXPECT_EQ(record["enrolledConsole"], "https://mine.example");
  EXPECT_EQ(record["tenant"], "corp");
  EXPECT_EQ(record["installToken"], "admin-tok");
  EXPECT_EQ(record["consoleWarning"],
            "This device's console is set by your administrator (https://admin.example). Zelvor ignored "
            "https://mine.example and sends its install token only to https://admin.example.");
}

TEST(SaveProvision, PolicyRefreshChangesOnlyItsKeysEvenUnderAnAdministrator) {
  DEVICE(device);
  device.machine.write_machine("{\"serverUrl\": \"https://admin.example\"}");
  device.user_config({{"allowedTools", {"claude"}}, {"isolateAgent", true}, {"tenant", "acme"}});
  ASSERT_TRUE(device.save({{"allowedTools", {"codex"}}, {"isolateAgent", false}}));
  EXPECT_EQ(device.config(), json({{"allowedTools", {"codex"}}, {"isolateAgent", false}, {"tenant", "acme"}}));
  EXPECT_FALSE(device.recorded());
}

TEST(SaveProvision, RefusedProvisionsChangeNoFile) {
  const char* admin = R"({"serverUrl": "https://admin.example"})";
  struct Case {
    const char* what;
    const char* machine;
    json provision;
    std::string error;
  } cases[] = {
      {"token without a console", nullptr, {{"installToken", "t"}}, "the provision has no serverUrl"},
      {"token without a console under an administrator",
       admin,
       {{"installToken", "t"}},
       "the provision has no serverUrl"},
      {"token with a blank console",
       nullptr,
       {{"installToken", "t"}, {"serverUrl", "  "}},
       "enrolment refused: \"\" is not a URL"},
      {"plain http elsewhere",
       nullptr,
       {{"installToken", "t"}, {"serverUrl", "http://evil.example"}},
       "enrolment refused: " + REFUSED_HTTP},
      {"another console than the administrator's",
       admin,
       {{"installToken", "t"}, {"serverUrl", "  https://other.example/x  "}},
       "this device's console is set by your administrator (https://admin.example); enrolment with "
       "https://other.example/x was refused"},
      {"not a URL under an administrator",
       admin,
       {{"serverUrl", "other.example"}},
       "this device's console is set by your administrator (https://admin.example); enrolment with other.example "
       "was refused"},
  };
  for (const auto& c : cases) {
    DEVICE(device);
    if (c.machine) device.machine.write_machine(c.machine);
    device.user_config({{"tenant", "before"}});
    const auto saved = device.save(c.provision);
    EXPECT_EQ(saved ? "" : saved.error(), c.error) << c.what;
    EXPECT_EQ(device.config(), json({{"tenant", "before"}})) << c.what;
    EXPECT_FALSE(device.recorded()) << c.what;
  }
}

TEST(SaveProvision, AdministratorsConsoleWithPathIsAccepted) {
  DEVICE(device);
  device.machine.write_machine("{\"serverUrl\": \"https://admin.example\"}");
  ASSERT_TRUE(device.save({{"installToken", "t"}, {"serverUrl", "https://ADMIN.example/api/"}}));
  ASSERT_TRUE(device.recorded());
  EXPECT_EQ((*device.recorded())["origin"], "https://admin.example");
  EXPECT_EQ((*device.recorded())["source"], "enrolment");
  EXPECT_EQ(device.config()["serverUrl"], "https://ADMIN.example/api/") << "the provision's keys are kept as given";
}

TEST(SaveProvision, CopiesEveryKeyButTheAgentCredentials) {
  DEVICE(device);
  device.user_config({{"agentToken", "user-secret"}, {"hadSession", true}, {"nested", {{"a", 1}, {"b", 2}}}});
  const json provision = {{"installToken", ""},     {"serverUrl", "https://c.example"},
                          {"nested", {{"c", 3}}},   {"agentToken", "console"},
                          {"authMethod", "apikey"}, {"githubToken", "g"},
                          {"openaiToken", "o"},     {"hadSession", false},
                          {"extra", {1, 2}}};
  ASSERT_TRUE(device.save(provision));
  EXPECT_EQ(device.config(), json({{"agentToken", "user-secret"},
                                   {"extra", {1, 2}},
                                   {"hadSession", true},
                                   {"installToken", ""},
                                   {"nested", {{"c", 3}}},
                                   {"serverUrl", "https://c.example"}}));
  EXPECT_FALSE(device.recorded()) << "an empty token records nothing";
}

TEST(SaveProvision, ValueThatIsNotAnObjectStillRewritesTheFile) {
  for (const json& provision : {json(nullptr), json::array({1}), json("text")}) {
    DEVICE(device);
    device.user_config({{"b", 1}, {"a", {}}});
    chmod(device.config_path().c_str(), 0644);
    ASSERT_TRUE(device.save(provision)) << provision;
    EXPECT_EQ(TempTree::read(device.config_path()), "{\n  \"a\": null,\n  \"b\": 1\n}") << provision;
    EXPECT_EQ(TempTree::mode(device.config_path()), 0600u);
  }
}

TEST(SaveProvision, FailedConfigurationWriteKeepsTheRecordedConsole) {
  DEVICE(device);
  device.machine.write("home/.zelvor", "a file where the directory should be");
  auto saved = device.save({{"installToken", "t"}, {"serverUrl", "https://c.example"}});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  ASSERT_TRUE(device.recorded());
  EXPECT_EQ((*device.recorded())["origin"], "https://c.example");
}
