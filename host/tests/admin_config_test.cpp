#include "admin_config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "admin_tree.h"

using admin_config::Admin;
using admin_config::read_owned_under;
using nlohmann::json;

namespace {

const uint32_t ME = static_cast<uint32_t>(getuid());

}  // namespace

TEST(ReadOwnedUnder, AdmitsOnlyFilesNobodyElseCanChange) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  const std::string root = machine.mkdir("etc");
  const std::string good = machine.write("etc/good.json", "{}");
  EXPECT_EQ(read_owned_under(good, root, ME), "{}");

  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"group-writable file", machine.write("etc/g.json", "{}", 0664)},
      {"other-writable file", machine.write("etc/o.json", "{}", 0646)},
      {"group-writable parent", machine.write("etc/gdir/f.json", "{}")},
      {"group-writable grandparent", machine.write("etc/gdir2/sub/f.json", "{}")},
      {"symbolic link as last component", machine.path("etc/link.json")},
      {"directory", machine.mkdir("etc/dir.json")},
      {"missing file", machine.path("etc/missing.json")},
      {"missing parent", machine.path("etc/none/f.json")},
      {"outside the root", machine.write("elsewhere/f.json", "{}")},
      {"escape with ..", machine.path("etc/../elsewhere/f.json")},
      {"ends in ..", machine.path("etc/..")},
      {"root itself", "/"},
  };
  chmod(machine.path("etc/gdir").c_str(), 0775);
  chmod(machine.path("etc/gdir2").c_str(), 0770);
  std::filesystem::create_symlink(good, machine.path("etc/link.json"));
  for (const auto& c : cases) EXPECT_EQ(read_owned_under(c.path, root, ME), std::nullopt) << c.what;
}

TEST(ReadOwnedUnder, SymlinkedDirectoriesAreResolvedBeforeTheWalk) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  machine.write("private/etc/zelvor/config.json", "{\"tenant\":\"acme\"}");
  std::filesystem::create_symlink(machine.path("private/etc"), machine.path("etc-link"));
  EXPECT_EQ(read_owned_under(machine.path("etc-link/zelvor/config.json"), machine.path("etc-link/zelvor"), ME),
            "{\"tenant\":\"acme\"}");
}

TEST(ReadOwnedUnder, FifoIsRefusedAtOnce) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  const std::string fifo = machine.path("etc/zelvor/config.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_owned_under(fifo, machine.path("etc/zelvor"), ME), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the open must not wait for a writer";
}

TEST(ReadOwnedUnder, ReadsAtMostOneMebibyte) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  const std::string big = machine.write("etc/big.json", std::string(1024 * 1024 + 10, 'x'));
  const auto bytes = read_owned_under(big, machine.path("etc"), ME);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 1024u * 1024u);
}

TEST(ReadOwnedUnder, FileOrDirectoryOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  const uid_t nobody = 65534;
  const std::string file = machine.write("etc/zelvor/config.json", "{}");
  ASSERT_EQ(read_owned_under(file, machine.path("etc"), 0), "{}");
  ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
  EXPECT_EQ(read_owned_under(file, machine.path("etc"), 0), std::nullopt) << "file of another user";
  const std::string inner = machine.write("etc/other/config.json", "{}");
  ASSERT_EQ(chown(machine.path("etc/other").c_str(), nobody, nobody), 0);
  EXPECT_EQ(read_owned_under(inner, machine.path("etc"), 0), std::nullopt) << "directory of another user";
}

TEST(ReadAdminOwned, TextMustBeUtf8) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  EXPECT_EQ(admin_config::read_admin_owned(machine.write("etc/a.json", "{\"t\":\"é\"}"), ME), "{\"t\":\"é\"}");
  EXPECT_EQ(admin_config::read_admin_owned(machine.write("etc/b.json", "{\"t\":\"\xff\"}"), ME), std::nullopt);
}

TEST(ManagedPaths, PerUserProfileOnlyForASafeLoginName) {
  const std::string user_profile = "/m/ada/app.json";
  const std::string machine_profile = "/m/app.json";
  EXPECT_EQ(admin_config::managed_paths("ada", "/m", "app"), (std::vector{user_profile, machine_profile}));
  for (const auto& login : {std::optional<std::string>(), std::optional<std::string>(""),
                            std::optional<std::string>("a/b"), std::optional<std::string>("..ada"),
                            std::optional<std::string>("a\\b"), std::optional<std::string>(std::string("a\0b", 3))}) {
    EXPECT_EQ(admin_config::managed_paths(login, "/m", "app"), std::vector{machine_profile})
        << login.value_or("<none>");
  }
}

TEST(ManagedRaw, ValuesReadAsAPropertyListToolPrintsThem) {
  const std::string profile =
      R"({"s": "  text\n", "yes": true, "no": false, "n": 42, "neg": -3, "f": 1.5, "o": {}, "a": [], "z": null})";
  struct Case {
    const char* key;
    std::optional<std::string> text;
  } cases[] = {{"s", "text"},       {"yes", "true"},          {"no", "false"},     {"n", "42"},
               {"neg", "-3"},       {"f", std::nullopt},      {"o", std::nullopt}, {"a", std::nullopt},
               {"z", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(admin_config::managed_raw(profile, c.key), c.text) << c.key;
  EXPECT_EQ(admin_config::managed_raw("[\"s\"]", "s"), std::nullopt);
  EXPECT_EQ(admin_config::managed_raw("not json", "s"), std::nullopt);
}

TEST(OsUsername, NameOfTheRealUser) {
  const passwd* entry = getpwuid(getuid());
  EXPECT_EQ(admin_config::os_username(), entry ? std::optional<std::string>(entry->pw_name) : std::nullopt);
}

TEST(Admin, CombinesProfilesAndMachineFileByTheirPrecedence) {
  struct Case {
    const char* what;
    const char* machine;
    const char* user_profile;
    const char* machine_profile;
    Admin expected;
  } cases[] = {
      {"nothing anywhere", nullptr, nullptr, nullptr, {}},
      {"machine file",
       R"({"serverUrl": "https://Console.Example/x", "tenant": " acme ", "installToken": "t"})",
       nullptr,
       nullptr,
       {.server_url = "https://console.example", .tenant = "acme"}},
      {"machine updates OFF with blanks",
       R"({"updates": "  OFF "})",
       nullptr,
       nullptr,
       {.updates_off = "turned off in <machine> (\"updates\": \"off\")"}},
      {"machine updates false",
       R"({"updates": false})",
       nullptr,
       nullptr,
       {.updates_off = "turned off in <machine> (\"updates\": \"off\")"}},
      {"machine updates no or true", R"({"updates": "no"})", R"({"DisableUpdates": "no"})", nullptr, {}},
      {"managed off does not override machine off",
       R"({"updates": "off"})",
       R"({"DisableUpdates": false})",
       nullptr,
       {.updates_off = "turned off in <machine> (\"updates\": \"off\")"}},
      {"managed on",
       nullptr,
       R"({"DisableUpdates": "YES"})",
       nullptr,
       {.updates_off = "turned off by the managed setting DisableUpdates (dev.zelvor.test)"}},
      {"lower-case yes is not recognised, next profile asked",
       R"({"updates": true})",
       R"({"DisableUpdates": "yes"})",
       R"({"DisableUpdates": 1})",
       {.updates_off = "turned off by the managed setting DisableUpdates (dev.zelvor.test)"}},
      {"refused managed ServerURL falls back to the machine file",
       R"({"serverUrl": "https://m.example"})",
       R"({"ServerURL": "http://plain.example"})",
       R"({"ServerURL": "https://second.example"})",
       {.server_url = "https://m.example"}},
      {"managed ServerURL wins",
       R"({"serverUrl": "https://m.example"})",
       nullptr,
       R"({"ServerURL": " https://Managed.Example:8443/a "})",
       {.server_url = "https://managed.example:8443"}},
      {"placeholder tenant decides for the key",
       R"({"tenant": "from-machine"})",
       R"({"Tenant": "REPLACE_WITH_TENANT"})",
       R"({"Tenant": "real"})",
       {.tenant = "from-machine"}},
      {"placeholder machine tenant", R"({"tenant": " REPLACE_WITH_X"})", nullptr, nullptr, {}},
      {"token from the machine-wide profile",
       nullptr,
       R"({"Tenant": "acme"})",
       R"({"InstallToken": " tok "})",
       {.tenant = "acme", .install_token = "tok"}},
      {"empty per-user token passes on",
       nullptr,
       R"({"InstallToken": "  "})",
       R"({"InstallToken": "tok2"})",
       {.install_token = "tok2"}},
      {"placeholder token", nullptr, R"({"InstallToken": "REPLACE_WITH_TOKEN"})", R"({"InstallToken": "t"})", {}},
      {"machine document not an object", "[1]", nullptr, nullptr, {}},
      {"machine file not JSON", "{\"serverUrl\": ", "not json", nullptr, {}},
  };
  for (const auto& c : cases) {
    AdminTree machine;
    SKIP_UNLESS_TRUSTED(machine);
    if (c.machine) machine.write_machine(c.machine);
    if (c.user_profile) machine.write_user_profile(c.user_profile);
    if (c.machine_profile) machine.write_machine_profile(c.machine_profile);
    Admin expected = c.expected;
    if (expected.updates_off) {
      const std::string marker = "<machine>";
      if (auto at = expected.updates_off->find(marker); at != std::string::npos) {
        expected.updates_off->replace(at, marker.size(), machine.machine_file());
      }
    }
    const Admin got = admin_config::admin(machine.sources());
    EXPECT_EQ(got.server_url, expected.server_url) << c.what;
    EXPECT_EQ(got.updates_off, expected.updates_off) << c.what;
    EXPECT_EQ(got.tenant, expected.tenant) << c.what;
    EXPECT_EQ(got.install_token, expected.install_token) << c.what;
  }
}

TEST(Admin, UnsafeLoginOrUntrustedFilesSupplyNothing) {
  AdminTree machine;
  SKIP_UNLESS_TRUSTED(machine);
  machine.write_user_profile(R"({"Tenant": "per-user"})");
  machine.write_machine_profile(R"({"Tenant": "machine-wide"})");
  auto sources = machine.sources();
  sources.login = "../ada";
  EXPECT_EQ(admin_config::admin(sources).tenant, "machine-wide");
  sources.login = std::nullopt;
  EXPECT_EQ(admin_config::admin(sources).tenant, "machine-wide");

  AdminTree loose;
  SKIP_UNLESS_TRUSTED(loose);
  loose.write_machine(R"({"serverUrl": "https://m.example", "tenant": "acme"})");
  chmod(loose.machine_file().c_str(), 0664);
  EXPECT_EQ(admin_config::admin(loose.sources()), Admin{});
  chmod(loose.machine_file().c_str(), 0644);
  chmod(loose.path("etc/zelvor").c_str(), 0775);
  EXPECT_EQ(admin_config::admin(loose.sources()), Admin{}) << "group-writable /etc/zelvor";
}

TEST(EffectiveConfig, AdministratorValuesOnlyTogetherWithItsConsole) {
  const json user = {{"serverUrl", "https://mine.example"}, {"tenant", "mine"}, {"installToken", "t0"}, {"x", 1}};
  struct Case {
    json user;
    Admin admin;
    json expected;
  } cases[] = {
      {user, {}, user},
      {user, {.tenant = "acme", .install_token = "t1"}, user},
      {json::array({1}), {.tenant = "acme"}, json::array({1})},
      {user,
       {.server_url = "https://a.example"},
       {{"serverUrl", "https://a.example"}, {"tenant", "mine"}, {"installToken", "t0"}, {"x", 1}}},
      {user,
       {.server_url = "https://a.example", .tenant = "acme", .install_token = "t1"},
       {{"serverUrl", "https://a.example"}, {"tenant", "acme"}, {"installToken", "t1"}, {"x", 1}}},
      {json::array({1}),
       {.server_url = "https://a.example", .tenant = "acme"},
       {{"serverUrl", "https://a.example"}, {"tenant", "acme"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(admin_config::effective_config(c.user, c.admin), c.expected) << c.user;
}
