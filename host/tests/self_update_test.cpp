#include "self_update.h"

#include <elf.h>
#include <malloc.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "build_settings.h"
#include "release_signing.h"
#include "semver.h"
#include "test_console.h"
#include "trusting_namespace.h"
#include "update_source.h"

using json = nlohmann::json;
using release_signing::Format;
using release_signing::MinisignKey;
using test_console::HostDir;
using test_console::ScopedEnv;
using test_console::TestConsole;
using trusting_namespace::HTTPS_OPTIONS;

namespace {

constexpr const char* RUNNING = "1.47.0";
constexpr const char* OLD_EXECUTABLE =
    "\x7f"
    "ELF the running release";
constexpr const char* RELEASE_PATH = "/releases/zelvor";

std::string endpoint(const std::string& origin) { return origin + update_source::UPDATE_PATH; }

std::string made(const std::string& dir) {
  std::filesystem::create_directories(dir);
  return dir;
}

size_t entries_in(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A release that really runs here: a copy of the stub program whose --version does `what`
// (prints "zelvor <what>" for a version, or "fail" or "hang").
std::string stub_release(const std::string& what, size_t padding = 0) {
  const auto stub = TempTree::read(ZELVOR_RELEASE_STUB);
  EXPECT_TRUE(stub) << ZELVOR_RELEASE_STUB;
  return stub.value_or("") + std::string(padding, '\0') + "\n#stub:" + what;
}

// The stub with one byte of its ELF header changed.
std::string patched(std::string release, size_t offset, unsigned char value) {
  release[offset] = static_cast<char>(value);
  return release;
}

// One device: a console it enrolled with, the release key it trusts, the executable the
// updater replaces and the lines the command writes to standard error.
struct Device {
  TempTree tree;
  // The start check's scratch directories go here, so the test sees that they are removed.
  ScopedEnv tmpdir{"TMPDIR", made(tree.path("tmp"))};
  MinisignKey key{tree.path("release-key")};
  HostDir host;
  std::string executable = tree.write("bin/zelvor", OLD_EXECUTABLE);
  std::vector<std::string> lines;

  explicit Device(const std::optional<std::string>& enrolled) : host(enrolled) { chmod(executable.c_str(), 0755); }

  self_update::Inputs inputs(const admin_config::Admin& admin = {}) {
    return {.host_dir = host.dir,
            .admin = admin,
            .settings = {.endpoints = update_source::plan(), .pubkey = key.public_setting()},
            .install = {.executable = executable, .running_version = RUNNING, .arch = "x86_64"},
            .diagnostic = [this](const std::string& line) { lines.push_back(line); }};
  }
  Result<bool> run(const admin_config::Admin& admin = {}) { return self_update::check_and_install(inputs(admin)); }
  // The updater of this device that asks only this endpoint.
  Result<updater::Updater> updater_at(const std::string& endpoint_url) {
    auto url = TRY(whatwg_url::parse(endpoint_url));
    updater::Builder builder(inputs().settings, inputs().install);
    TRY(builder.endpoints({url}));
    return builder.build();
  }
  // No start check's scratch directory is left.
  bool no_scratch() const {
    for (const auto& entry : std::filesystem::directory_iterator(tree.path("tmp"))) {
      if (entry.path().filename().string().starts_with("zelvor-release-check.")) return false;
    }
    return true;
  }
  // Only what the updater installs is beside the executable: no staged file, no scratch left.
  bool tidy() const { return entries_in(tree.path("bin")) == 2 && no_scratch(); }
  bool unchanged() const {
    return TempTree::read(executable) == OLD_EXECUTABLE && !TempTree::read(executable + ".minisig") &&
           entries_in(tree.path("bin")) == 1 && no_scratch();
  }
};

// The console announces `version` at RELEASE_PATH, serving `package` with `signature`.
void announce(TestConsole& console, const std::string& version, const std::string& package,
              const std::string& signature) {
  console.script("GET", update_source::UPDATE_PATH,
                 {{"json", {{"version", version}, {"url", console.url(RELEASE_PATH)}, {"signature", signature}}}});
  console.script("GET", RELEASE_PATH, {{"base64", release_signing::base64(package)}});
}

}  // namespace

TEST(UpdateSource, ChoosesTheEndpoints) {
  const std::string vendor_console = build_settings::VENDOR_CONSOLE_ORIGIN;
  const std::string vendor_updates = build_settings::VENDOR_UPDATE_ORIGIN;
  const update_source::UpdatePlan built_in = update_source::Endpoints{update_source::plan()};
  const auto single = [](const std::string& origin) {
    return update_source::UpdatePlan(update_source::Endpoints{{endpoint(origin)}});
  };
  struct Case {
    const char* name;
    std::optional<std::string> enrolled;
    admin_config::Admin admin;
    update_source::UpdatePlan plan;
  } cases[] = {
      {"nothing configured", {}, {}, built_in},
      {"enrolled console", "https://acme.example", {}, single("https://acme.example")},
      {"enrolled at the vendor console", vendor_console, {}, built_in},
      {"enrolled at the vendor update origin", vendor_updates, {}, built_in},
      {"a vendor origin with a port is a console of its own",
       vendor_console + ":8443",
       {},
       single(vendor_console + ":8443")},
      {"administrator console wins over the enrolled one",
       "https://acme.example",
       {.server_url = "https://admin.example"},
       single("https://admin.example")},
      {"administrator console at the vendor console", "https://acme.example", {.server_url = vendor_console}, built_in},
      {"updates off, whatever the console",
       "https://acme.example",
       {.server_url = "https://admin.example", .updates_off = "turned off by /etc/zelvor/config.json"},
       update_source::Off{"turned off by /etc/zelvor/config.json"}},
      {"updates off without a console",
       {},
       {.updates_off = "turned off by a profile"},
       update_source::Off{"turned off by a profile"}},
  };
  for (const auto& c : cases) {
    const HostDir host(c.enrolled);
    EXPECT_EQ(update_source::choose(host.dir, c.admin), c.plan) << c.name;
  }
  // A console recorded by the first-use migration rather than by an enrolment is not one.
  const HostDir migrated;
  ASSERT_TRUE(console_binding::write_binding(migrated.dir, "https://acme.example", console_binding::Source::Migration));
  EXPECT_EQ(update_source::choose(migrated.dir, {}), built_in);
  EXPECT_EQ(update_source::plan(),
            (std::vector<std::string>{vendor_console + "/api/update", vendor_updates + "/api/update"}));
}

TEST(ReleaseVersion, ComparesBySemanticVersionPrecedence) {
  // Each is older than the next.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto older = semver::parse(ordered[i]), newer = semver::parse(ordered[i + 1]);
    ASSERT_TRUE(older && newer) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(semver::compare(*older, *newer), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(semver::compare(*newer, *older), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(semver::compare(*semver::parse("1.48.0+build.7"), *semver::parse("1.48.0")), 0);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "v1.2.3", "1.2.3 ",
                          "1.2.3+", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(semver::parse(bad)) << bad;
  }
}

TEST(ReleaseVersion, TheSignatureNamesExactlyOneVersion) {
  EXPECT_EQ(updater::signed_version("version:1.48.0"), "1.48.0");
  EXPECT_EQ(updater::signed_version("timestamp:1700000000\tfile:zelvor\tversion:1.48.0-rc.1"), "1.48.0-rc.1");
  // Fields are separated by tabs only: what follows a space belongs to the field before it.
  for (const char* bad : {"", "timestamp:1700000000\tfile:zelvor", "version:", "version:latest", "myversion:1.48.0",
                          "version:1.48.0 version:1.49.0", "timestamp:1\tfile:zelvor version:9.0.0",
                          "release version:2.0.0 by the build", "version:1.48.0 ", " version:1.48.0"}) {
    EXPECT_FALSE(updater::signed_version(bad)) << bad;
  }
  EXPECT_EQ(updater::signed_version("version:1.48.0\tversion:1.49.0"),
            std::unexpected("the release signature names more than one version"));
}

TEST(SelfUpdate, UpdatesOffAsksNothing) {
  TestConsole console;
  Device device(console.origin());
  const auto reply = device.run({.server_url = console.origin(), .updates_off = "turned off by the administrator"});
  EXPECT_EQ(reply, false);
  EXPECT_EQ(device.lines, std::vector<std::string>{"[zelvor] updates off: turned off by the administrator\n"});
  EXPECT_TRUE(console.records().empty());
  EXPECT_TRUE(device.unchanged());
}

// A console on http loopback passes the console origin rule, but the updater speaks https only.
TEST(SelfUpdate, HttpConsoleIsRefusedBeforeAnythingIsAsked) {
  TestConsole console;
  Device device(console.origin());
  const auto reply = device.run();
  EXPECT_EQ(reply, std::unexpected("the update endpoint " + endpoint(console.origin()) + " is not https"));
  EXPECT_EQ(device.lines, std::vector<std::string>{"[zelvor] update check: " + endpoint(console.origin()) + "\n"});
  EXPECT_TRUE(console.records().empty());
  EXPECT_TRUE(device.unchanged());
}

// Outside the trusting namespace the console's certificate is not trusted: the check fails and
// nothing is downloaded.
TEST(SelfUpdate, UntrustedCertificateEndsTheCheck) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  const auto reply = device.run();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("the update check failed: " + endpoint(console.origin()) + ": "))
      << reply.error();
  EXPECT_TRUE(console.records().empty());
  EXPECT_TRUE(device.unchanged());
}

// With nothing configured the built-in endpoints are tried in order. A proxy that refuses every
// connection keeps the check on this machine; both endpoints are named in the line and in the
// error.
TEST(SelfUpdate, BuiltInEndpointsAreTriedInOrder) {
  const ScopedEnv proxy("https_proxy", "http://127.0.0.1:1");
  const ScopedEnv no_proxy("no_proxy", "");
  Device device(std::nullopt);
  const auto urls = update_source::plan();
  const auto reply = device.run();
  EXPECT_EQ(device.lines, std::vector<std::string>{"[zelvor] update check: " + urls[0] + ", " + urls[1] + "\n"});
  ASSERT_FALSE(reply);
  const size_t first = reply.error().find(urls[0] + ": "), second = reply.error().find("; " + urls[1] + ": ");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << reply.error();
  EXPECT_TRUE(device.unchanged());
}

TEST(SelfUpdate, UnusablePublicKeyIsAnError) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  auto inputs = device.inputs();
  inputs.settings.pubkey = "not a key";
  const auto reply = self_update::check_and_install(inputs);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("the updater's public key is unusable")) << reply.error();
  EXPECT_TRUE(console.records().empty());
}

// The rest runs where the test console's certificate is trusted, as a release server's would be.
TEST(SelfUpdate, OverHttpsWithATrustedCertificate) {
  const auto status = trusting_namespace::run_inside("SelfUpdateOverHttps.*");
  if (!status) GTEST_SKIP() << status.error();
  EXPECT_EQ(*status, 0);
}

class SelfUpdateOverHttps : public testing::Test {
 protected:
  void SetUp() override {
    if (!trusting_namespace::inside()) GTEST_SKIP() << "run by SelfUpdate.OverHttpsWithATrustedCertificate";
  }
};

TEST_F(SelfUpdateOverHttps, NoUpdateIsFalse) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  console.script("GET", update_source::UPDATE_PATH, {{"status", 204}});
  EXPECT_EQ(device.run(), false);
  // A manifest that announces the running version is no update either, and nothing is downloaded.
  const std::string package =
      "\x7f"
      "ELF 1.47.0 again";
  announce(console, RUNNING, package, device.key.sign(package, "version:1.47.0"));
  EXPECT_EQ(device.run(), false);
  const json records = console.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record["path"],
              std::string(update_source::UPDATE_PATH) + "?target=linux&arch=x86_64&current_version=1.47.0");
    EXPECT_EQ(test_console::header_values(record, "Accept"), std::vector<std::string>{"application/json"});
  }
  EXPECT_TRUE(device.unchanged());
}

TEST_F(SelfUpdateOverHttps, GoodReleaseReplacesTheExecutable) {
  for (const auto format : {Format::Prehashed, Format::Legacy}) {
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    const std::string package = stub_release("1.48.0");
    const std::string signature = device.key.sign(package, "timestamp:1700000000\tversion:1.48.0", format);
    announce(console, "1.48.0", package, signature);
    EXPECT_EQ(device.run(), true);
    EXPECT_EQ(TempTree::read(device.executable), package);
    EXPECT_EQ(TempTree::mode(device.executable), 0755u);
    // The signature stays beside it, so the new executable reads as signed.
    EXPECT_EQ(TempTree::read(device.executable + ".minisig"), signature);
    EXPECT_EQ(console.records().size(), 2u);
    EXPECT_TRUE(device.tidy());
  }
}

// A release the key holder signed is still refused when it is not a program this machine runs,
// or does not start as the version it is signed as; nothing is replaced and nothing is left.
TEST_F(SelfUpdateOverHttps, ASignedReleaseMustBeAnExecutableOfThisMachineThatStarts) {
  const std::string good = stub_release("1.48.0");
  const bool big_endian = good[EI_DATA] == ELFDATA2MSB;
  const auto own_machine = static_cast<unsigned char>(good[offsetof(Elf64_Ehdr, e_machine) + (big_endian ? 1 : 0)]);
  const unsigned char other_machine = own_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  const size_t type_low = offsetof(Elf64_Ehdr, e_type) + (big_endian ? 1 : 0);
  const size_t machine_low = offsetof(Elf64_Ehdr, e_machine) + (big_endian ? 1 : 0);
  const std::string not_here = "the release is not an executable for this machine: ";
  struct Case {
    const char* name;
    std::string package;
    std::string error;
    bool prefix = false;  // the error begins with this text (the rest is the system's)
  } cases[] = {
      {"a Windows program", "MZ\x90" + std::string(200, '\0'), not_here + "it is not an ELF file"},
      {"too short for an ELF header",
       "\x7f"
       "ELF release 1.48.0",
       not_here + "it is not an ELF file"},
      {"another processor", patched(good, machine_low, other_machine),
       not_here + "it is built for processor " + std::to_string(other_machine) + ", this machine runs " +
           std::to_string(own_machine)},
      {"another word size", patched(good, EI_CLASS, good[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64),
       not_here + "it is a program of another word size"},
      {"another byte order", patched(good, EI_DATA, big_endian ? ELFDATA2LSB : ELFDATA2MSB),
       not_here + "it is a program of another byte order"},
      {"an object file", patched(good, type_low, ET_REL), not_here + "it is not an executable (ELF type 1)"},
      {"an ELF header and nothing behind it", good.substr(0, sizeof(Elf64_Ehdr)) + "\n#stub:1.48.0",
       "the release does not start: ", true},
      {"--version fails", stub_release("fail"), "the release does not start: --version failed"},
      {"--version never answers", stub_release("hang"),
       "the release does not start: --version gave no answer within 300 ms"},
      {"another version starts", stub_release("1.49.0"),
       "the release does not start as version 1.48.0: --version printed \"zelvor 1.49.0\\n\""},
  };
  for (const auto& c : cases) {
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    announce(console, "1.48.0", c.package, device.key.sign(c.package, "version:1.48.0"));
    auto inputs = device.inputs();
    inputs.install.start_timeout = std::chrono::milliseconds(300);
    const auto reply = self_update::check_and_install(inputs);
    ASSERT_FALSE(reply) << c.name;
    if (c.prefix) {
      EXPECT_TRUE(reply.error().starts_with(c.error)) << c.name << ": " << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.error) << c.name;
    }
    EXPECT_TRUE(device.unchanged()) << c.name;
  }
}

// A release of tens of megabytes goes to its staged file piece by piece: the memory of the
// process, sampled as the body arrives and once it is all there, grows by far less than the
// release's size.
TEST_F(SelfUpdateOverHttps, ALargeReleaseIsNeverHeldInMemory) {
  constexpr size_t RELEASE_BYTES = 32 << 20;
  constexpr size_t SAMPLE_EVERY = 1 << 20;
  constexpr long ALLOWED_GROWTH_KIB = 8 << 10;
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  {
    const std::string package = stub_release("1.48.0", RELEASE_BYTES);
    announce(console, "1.48.0", package, device.key.sign(package, "version:1.48.0"));
  }
  const auto updater = device.updater_at(endpoint(console.origin()));
  ASSERT_TRUE(updater) << updater.error();
  const auto update = updater->check();
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());

  const auto rss_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1L;
  };
  malloc_trim(0);  // what the test itself just freed goes back to the system first
  const long before = rss_kib();
  ASSERT_GT(before, 0);
  long peak = before;
  size_t received = 0, sampled = 0;
  ASSERT_TRUE((*update)->download_and_install(
      [&](size_t piece, std::optional<uint64_t>) {
        received += piece;
        if (received - sampled < SAMPLE_EVERY) return;
        sampled = received;
        peak = std::max(peak, rss_kib());
      },
      [&] { peak = std::max(peak, rss_kib()); }));
  EXPECT_GT(received, RELEASE_BYTES);
  EXPECT_LT(peak - before, ALLOWED_GROWTH_KIB) << "peak " << peak << " KiB, before " << before << " KiB";
  EXPECT_EQ(std::filesystem::file_size(device.executable), received);
  EXPECT_TRUE(device.tidy());
}

// Every release that does not verify, or verifies as a version that is not the announced newer
// one, is an error and leaves the executable as it was.
TEST_F(SelfUpdateOverHttps, RefusedReleasesLeaveTheExecutableUnchanged) {
  struct Case {
    const char* name;
    const char* announced;
    const char* signed_comment;
    bool other_key = false;
    bool tampered = false;
    const char* error;
  } cases[] = {
      {"bad signature", "1.48.0", "version:1.48.0", false, true,
       "the release signature does not verify: signature does not match"},
      {"wrong key", "1.48.0", "version:1.48.0", true, false,
       "the release signature does not verify: signed with another key"},
      {"downgrade announced as newer", "1.48.0", "version:1.46.0", false, false,
       "the release is signed as version 1.46.0, which is not newer than the running version 1.47.0"},
      {"the running version again", "1.48.0", "version:1.47.0", false, false,
       "the release is signed as version 1.47.0, which is not newer than the running version 1.47.0"},
      {"signed as another newer version", "1.48.0", "version:1.49.0", false, false,
       "the release is signed as version 1.49.0 but was announced as 1.48.0"},
      {"no version in the signature", "1.48.0", "timestamp:1700000000\tfile:zelvor", false, false,
       "the release signature does not name its version"},
      {"a version only inside another field", "9.0.0", "timestamp:1\tfile:zelvor version:9.0.0", false, false,
       "the release signature does not name its version"},
  };
  for (const auto& c : cases) {
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    const std::string package =
        "\x7f"
        "ELF a release";
    const std::string signature = c.other_key
                                      ? MinisignKey(device.tree.path("other-key")).sign(package, c.signed_comment)
                                      : device.key.sign(package, c.signed_comment);
    announce(console, c.announced, c.tampered ? package + " with a change" : package, signature);
    EXPECT_EQ(device.run(), std::unexpected(std::string(c.error))) << c.name;
    EXPECT_TRUE(device.unchanged()) << c.name;
  }
}

TEST_F(SelfUpdateOverHttps, BrokenAnswersAreErrors) {
  struct Case {
    const char* name;
    json manifest_reply;
    const char* error;
  } cases[] = {
      {"server error", {{"status", 500}}, "answered 500"},
      {"redirect", {{"status", 302}, {"headers", {{"Location", "https://elsewhere.example/"}}}}, "answered 302"},
      {"not JSON", {{"text", "<html>"}}, "the release manifest is not a JSON object"},
      {"no signature",
       {{"json", {{"version", "1.48.0"}, {"url", "https://127.0.0.1/x"}}}},
       "the release manifest lacks its version, url or signature"},
      {"bad version",
       {{"json", {{"version", "latest"}, {"url", "https://127.0.0.1/x"}, {"signature", "s"}}}},
       "the release manifest's version is not a version: latest"},
      {"plain http download",
       {{"json", {{"version", "1.48.0"}, {"url", "http://127.0.0.1/x"}, {"signature", "s"}}}},
       "the release manifest's url is not an https URL"},
  };
  for (const auto& c : cases) {
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    console.script("GET", update_source::UPDATE_PATH, c.manifest_reply);
    EXPECT_EQ(device.run(), std::unexpected("the update check failed: " + endpoint(console.origin()) + ": " + c.error))
        << c.name;
    EXPECT_EQ(console.records().size(), 1u) << c.name;
    EXPECT_TRUE(device.unchanged()) << c.name;
  }
  // A download that does not arrive whole installs nothing.
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  console.script("GET", update_source::UPDATE_PATH,
                 {{"json", {{"version", "1.48.0"}, {"url", console.url(RELEASE_PATH)}, {"signature", "s"}}}});
  console.script("GET", RELEASE_PATH, {{"status", 404}});
  EXPECT_EQ(device.run(), std::unexpected("the release download answered 404"));
  EXPECT_TRUE(device.unchanged());
}

// An error answer to the download, whatever its body, is refused at its status: nothing of the
// body is written beside the executable, and a body that never ends does not hold the update.
TEST_F(SelfUpdateOverHttps, AnErrorAnswerToTheDownloadIsNeverStored) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  console.script("GET", update_source::UPDATE_PATH,
                 {{"json", {{"version", "1.48.0"}, {"url", console.url(RELEASE_PATH)}, {"signature", "s"}}}});
  // A long error page that stops after its first bytes and never goes on.
  console.script("GET", RELEASE_PATH,
                 {{"status", 404}, {"jsonStringBytes", 8 * 1024 * 1024}, {"stallAfterBytes", 4096}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(device.run(), std::unexpected("the release download answered 404"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the body was waited for";
  EXPECT_TRUE(device.unchanged());
}

// The signature goes beside the executable before the release takes the executable's place, so
// no moment leaves a new executable without its signature; an install that cannot finish leaves
// both as they were.
TEST_F(SelfUpdateOverHttps, TheSignatureIsInPlaceBeforeTheExecutableIsReplaced) {
  const std::string package = stub_release("1.48.0");
  {
    // The signature cannot be written: the executable is not replaced.
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    device.tree.write("bin/zelvor.minisig/inside", "not a signature file");
    announce(console, "1.48.0", package, device.key.sign(package, "version:1.48.0"));
    const auto ran = device.run();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("the release's signature could not be put beside the executable: "))
        << ran.error();
    EXPECT_EQ(TempTree::read(device.executable), OLD_EXECUTABLE);
    EXPECT_EQ(entries_in(device.tree.path("bin")), 2u) << "the executable and the directory only";
    EXPECT_TRUE(device.no_scratch());
  }
  {
    // The executable cannot be replaced: the earlier signature is put back.
    TestConsole console(HTTPS_OPTIONS);
    Device device(console.origin());
    std::filesystem::remove(device.executable);
    device.tree.write("bin/zelvor/inside", "in the way");
    device.tree.write("bin/zelvor.minisig", "the earlier signature");
    announce(console, "1.48.0", package, device.key.sign(package, "version:1.48.0"));
    EXPECT_FALSE(device.run());
    EXPECT_EQ(TempTree::read(device.executable + ".minisig"), "the earlier signature");
    EXPECT_EQ(TempTree::read(device.executable + "/inside"), "in the way");
    EXPECT_EQ(entries_in(device.tree.path("bin")), 2u) << "nothing staged is left";
  }
}

// An endpoint that cannot be reached gives way to the next one in the list.
TEST_F(SelfUpdateOverHttps, NextEndpointAnswersWhenTheFirstCannot) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  const std::string package = stub_release("1.48.0");
  announce(console, "1.48.0", package, device.key.sign(package, "version:1.48.0"));
  auto first = whatwg_url::parse("https://127.0.0.1:1/api/update");
  auto second = whatwg_url::parse(endpoint(console.origin()));
  ASSERT_TRUE(first && second);
  updater::Builder builder(device.inputs().settings, device.inputs().install);
  ASSERT_TRUE(builder.endpoints({*first, *second}));
  const auto updater = builder.build();
  ASSERT_TRUE(updater) << updater.error();
  const auto update = updater->check();
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());
  EXPECT_EQ((*update)->version(), "1.48.0");
  size_t progressed = 0;
  bool downloaded = false;
  ASSERT_TRUE((*update)->download_and_install([&](size_t piece, std::optional<uint64_t>) { progressed += piece; },
                                              [&] { downloaded = progressed == package.size(); }));
  EXPECT_TRUE(downloaded) << "the end of the download is reported after all its bytes";
  EXPECT_EQ(TempTree::read(device.executable), package);
}

// The page loaded twice while a download runs: the second install does not start its download
// until the first has finished, so the executable and the signature beside it always belong to
// one release.
TEST_F(SelfUpdateOverHttps, SecondInstallWaitsForTheFirst) {
  TestConsole console(HTTPS_OPTIONS);
  Device device(console.origin());
  const std::string package = stub_release("1.48.0");
  const std::string signature = device.key.sign(package, "version:1.48.0");
  console.script("GET", update_source::UPDATE_PATH,
                 {{"json", {{"version", "1.48.0"}, {"url", console.url(RELEASE_PATH)}, {"signature", signature}}}}, 2);
  console.script("GET", RELEASE_PATH, {{"base64", release_signing::base64(package)}}, 2);
  const auto updater = device.updater_at(endpoint(console.origin()));
  ASSERT_TRUE(updater) << updater.error();
  const auto first = updater->check(), second = updater->check();
  ASSERT_TRUE(first && *first && second && *second);

  std::mutex mutex;
  std::condition_variable changed;
  bool first_downloaded = false, second_receiving = false, overlapped = false;
  // How long the first install, its download done, gives the second one to start receiving.
  constexpr auto GRACE = std::chrono::seconds(3);
  Result<void> first_result, second_result;
  std::thread first_install([&] {
    first_result = (*first)->download_and_install([](size_t, std::optional<uint64_t>) {},
                                                  [&] {
                                                    std::unique_lock lock(mutex);
                                                    first_downloaded = true;
                                                    changed.notify_all();
                                                    overlapped =
                                                        changed.wait_for(lock, GRACE, [&] { return second_receiving; });
                                                  });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_downloaded; });
  }
  std::thread second_install([&] {
    second_result = (*second)->download_and_install(
        [&](size_t, std::optional<uint64_t>) {
          const std::lock_guard lock(mutex);
          second_receiving = true;
          changed.notify_all();
        },
        [] {});
  });
  first_install.join();
  second_install.join();
  EXPECT_FALSE(overlapped) << "the second download ran while the first install was under way";
  EXPECT_TRUE(first_result) << first_result.error();
  EXPECT_TRUE(second_result) << second_result.error();
  EXPECT_EQ(TempTree::read(device.executable), package);
  EXPECT_EQ(TempTree::read(device.executable + ".minisig"), signature);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(device.tree.path("bin"))) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left beside the executable";
}
