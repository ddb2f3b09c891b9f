// The policy thread's sources on a temporary machine tree and HOME: the administrator object,
// the machine key and high-water mark files, the pins, the console fetch (a fake), the saved
// copy, and passes of the thread with their tamper alerts and waits.
#include "clip_guard_sources.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "admin_tree.h"
#include "clip_guard_run.h"
#include "fake_backend.h"
#include "json_text.h"
#include "policy_signer.h"

namespace {

using clip_guard::Mode;
using json = nlohmann::json;
using std::chrono::milliseconds;

const std::string MAR = "2025-03-01T00:00:00Z", APR = "2025-04-01T00:00:00Z";

// A machine tree, a HOME beside it, and a console that answers from a queue.
struct Device {
  AdminTree tree;
  PolicySigner console_key;
  std::vector<Result<json>> answers;  // the console's next answers; an empty queue: "offline"
  std::vector<std::string> asked;     // the URLs fetched, with their install tokens

  std::string home() const { return tree.path("home"); }
  std::string host_dir() const { return home() + "/.local/share/Zelvor Host"; }

  void enrol(const std::string& tenant = "acme") const {
    tree.write("home/.zelvor/config.json",
               json{{"installToken", "tok-1"}, {"tenant", tenant}, {"serverUrl", "http://127.0.0.1:9"}}.dump(), 0600);
  }
  void anchor() const { tree.write("etc/zelvor/policy.pub", console_key.key_line() + "\n"); }

  clip_guard_policy::Sources sources() {
    clip_guard_policy::Sources sources;
    sources.admin = tree.sources();
    sources.env = FakeEnv{{{"HOME", home()}, {"USER", "ada"}}}.reader();
    sources.fetch = [this](const std::string& url, const std::string& token,
                           const http_client::Headers&) -> Result<json> {
      asked.push_back(url + " " + token);
      if (answers.empty()) return fail("offline");
      auto answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
    return sources;
  }

  clip_guard_policy::Decided pass(bool fetch, const std::optional<json>& previous = std::nullopt,
                                  const std::optional<json>& saved = std::nullopt) {
    return clip_guard_policy::gather_and_decide(sources(), host_dir(), fetch, previous, saved, std::nullopt);
  }
};

}  // namespace

TEST(ClipPolicySources, TheAdministratorObjectComesFromManagedPreferencesThenTheMachineFile) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  device.tree.write_machine(R"({"clipboardGuard": {"mode": "alert"}})");
  EXPECT_EQ(device.pass(false).status, "admin");
  EXPECT_EQ(device.pass(false).policy.mode, Mode::Alert);

  device.tree.write_user_profile(R"({"ClipboardGuard": "clear"})");  // not an object: the next source
  EXPECT_EQ(device.pass(false).policy.mode, Mode::Alert);
  device.tree.write_machine_profile(R"({"ClipboardGuard": {"mode": "coach"}})");
  EXPECT_EQ(device.pass(false).policy.mode, Mode::Coach);
  device.tree.write_user_profile(R"({"ClipboardGuard": {"mode": "clear"}})");
  EXPECT_EQ(device.pass(false).policy.mode, Mode::Clear) << "the user's own profile first";

  device.tree.write("etc/zelvor/managed/" + std::string(AdminTree::LOGIN) + "/" + AdminTree::APP_ID + ".json",
                    R"({"ClipboardGuard": {"mode": "clear"}})", 0666);
  EXPECT_EQ(device.pass(false).policy.mode, Mode::Coach) << "a profile others can write is ignored";
}

TEST(ClipPolicySources, TheConsoleIsAskedForTheTenantsPolicyOnFetchingPassesOnly) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  device.anchor();
  device.enrol("acme corp/eu");
  device.answers.push_back(device.console_key.policy("clear", "acme corp/eu", MAR));

  EXPECT_EQ(device.pass(false).status, "no verified policy");
  EXPECT_TRUE(device.asked.empty());
  const auto taken = device.pass(true);
  EXPECT_EQ(taken.status, "anchored");
  EXPECT_EQ(taken.policy.mode, Mode::Clear);
  EXPECT_EQ(device.asked, std::vector<std::string>{"http://127.0.0.1:9/api/policy?tenant=acme+corp%2Feu tok-1"});

  const auto failed = device.pass(true, taken.adopted);
  EXPECT_EQ(failed.status, "verified earlier in this run (console: offline)");
  EXPECT_EQ(failed.policy.mode, Mode::Clear);
}

TEST(ClipPolicySources, AnUnenrolledDeviceAsksNothing) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  EXPECT_EQ(device.pass(true).status, "no verified policy (console: this device is not enrolled)");
  EXPECT_TRUE(device.asked.empty());
}

TEST(ClipPolicySources, MachineFilesAndPinsAreReadOnlyWhereTrusted) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  device.enrol();
  device.answers.push_back(device.console_key.policy("coach", "acme", MAR));
  // A key file that others could have written is no anchor; the user's pin then decides.
  device.tree.write("etc/zelvor/policy.pub", "not the console's key\n", 0666);
  device.tree.write("home/.config/zelvor/policy-pin.json",
                    json{{"v", 1}, {"tenant", "acme"}, {"keys", {device.console_key.key_line()}}}.dump());
  EXPECT_EQ(device.pass(true).status, "pinned");

  // A pin file too large to be a pin, or not a regular file, counts as none.
  device.tree.write("home/.config/zelvor/policy-pin.json", std::string(clip_guard_policy::FILE_CAP + 1, ' '));
  ASSERT_EQ(mkfifo(device.tree.path("home/.zelvor/policy-pin.json").c_str(), 0600), 0);
  EXPECT_EQ(clip_guard_policy::pin_texts(device.sources().env),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

  device.tree.write("etc/zelvor/policy-hwm.json", json{{"v", 1}, {"tenant", "acme"}, {"iat", APR}}.dump());
  device.tree.write("etc/zelvor/policy.pub", device.console_key.key_line() + "\n");
  device.answers.push_back(device.console_key.policy("coach", "acme", MAR));
  EXPECT_EQ(device.pass(true).status, "no verified policy (live policy not taken: policy-rollback)");
}

TEST(ClipPolicySources, TheSavedCopyIsTheAdoptedDocumentOwnerOnly) {
  Device device;
  const json document = device.console_key.policy("clear", "acme", MAR);
  ASSERT_TRUE(clip_guard_policy::save_last(device.host_dir(), document));
  const std::string path = device.host_dir() + "/" + clip_guard_policy::SAVED_FILE;
  EXPECT_EQ(TempTree::mode(path), 0600u);
  EXPECT_EQ(*TempTree::read(path), json_text::compact({{"policy", document}, {"v", 1}}));
  EXPECT_EQ(clip_guard_policy::load_last(device.host_dir()), document);

  for (const std::string text : {R"({"policy": "x", "v": 1})", "not json", R"([{"policy": {}}])"}) {
    device.tree.write("home/.local/share/Zelvor Host/" + std::string(clip_guard_policy::SAVED_FILE), text);
    EXPECT_EQ(clip_guard_policy::load_last(device.host_dir()), std::nullopt) << text;
  }
  device.tree.write("blocker", "");
  EXPECT_FALSE(clip_guard_policy::save_last(device.tree.path("blocker/dir"), document));
}

TEST(ClipPolicyThread, PassesPublishSaveAndReportEachRefusalOnce) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  device.anchor();
  device.enrol();
  clip_guard_run::Shared state;
  auto [app, backend] = fake_app();
  const clip_guard_run::PolicyTiming timing{.after_fetch = milliseconds(300), .after_failed_fetch = milliseconds(60)};
  std::vector<json> posted;
  const clip_guard_run::AlertPost post = [&](const json& record) { posted.push_back(record); };
  clip_guard_run::PolicyState pass_state{.host_dir = device.host_dir()};
  const auto sources = device.sources();
  const auto pass = [&] { return clip_guard_run::policy_pass(app, sources, pass_state, timing, post, state); };

  const json good = device.console_key.policy("clear", "acme", MAR);
  json tampered = good;
  tampered["clipboardGuard"]["mode"] = "off";
  device.answers = {good, tampered, tampered, device.console_key.policy("coach", "acme", "2025-02-01T00:00:00Z")};

  EXPECT_EQ(pass(), milliseconds(0)) << "the first, local pass is followed at once";
  EXPECT_EQ(state.policy_status, "no verified policy");
  EXPECT_EQ(pass(), timing.after_fetch);
  EXPECT_EQ(state.policy.mode, Mode::Clear);
  EXPECT_EQ(clip_guard_policy::load_last(device.host_dir()), good);
  EXPECT_EQ(backend->take_events().back().payload["mode"], "clear");

  EXPECT_EQ(pass(), timing.after_fetch);
  EXPECT_EQ(pass(), timing.after_fetch);
  EXPECT_EQ(state.policy.mode, Mode::Clear) << "the last good policy stays in force";
  EXPECT_EQ(state.policy_status, "verified earlier in this run (live policy not taken: policy-untrusted)");
  ASSERT_EQ(posted.size(), 1u) << "one alert per reason per process";
  EXPECT_EQ(posted[0].dump(), json({{"category", "Clipboard guard: policy refused, last verified policy kept"},
                                    {"clipboardGuard", {{"kept", "clear"}, {"refused", "policy-untrusted"}}},
                                    {"contentHash", "clipguard:policy-untrusted"},
                                    {"reasonCode", "CLIPBOARD_GUARD_POLICY_REFUSED"},
                                    {"riskLevel", "High"},
                                    {"stage", "clipboard"},
                                    {"threatId", 0},
                                    {"tool", "clipboard-guard"},
                                    {"ts", posted[0]["ts"]}})
                                  .dump());
  EXPECT_TRUE(clip_guard_hwm::iat_order(posted[0]["ts"])) << "an ISO 8601 time";

  EXPECT_EQ(pass(), timing.after_fetch);
  EXPECT_EQ(state.policy_status, "verified earlier in this run (live policy not taken: policy-rollback)");
  ASSERT_EQ(posted.size(), 2u) << "a new reason is reported on its own";
  EXPECT_EQ(posted[1]["clipboardGuard"]["refused"], "policy-rollback");
  EXPECT_EQ(clip_guard_policy::load_last(device.host_dir()), good) << "a refused policy is never saved";

  EXPECT_EQ(pass(), timing.after_failed_fetch) << "the console is asked again sooner after a failed fetch";
  EXPECT_EQ(state.policy_status, "verified earlier in this run (console: offline)");
}

TEST(ClipPolicyThread, AFutureDatedSavedCopyNeitherStaysNorLocksOutALaterPolicy) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.tree);
  device.anchor();
  device.enrol();
  const json far_ahead = device.console_key.policy("coach", "acme", "2099-01-01T00:00:00Z");
  ASSERT_TRUE(clip_guard_policy::save_last(device.host_dir(), far_ahead));
  clip_guard_run::Shared state;
  auto [app, backend] = fake_app();
  std::vector<json> posted;
  const clip_guard_run::AlertPost post = [&](const json& record) { posted.push_back(record); };
  clip_guard_run::PolicyState pass_state{.host_dir = device.host_dir(),
                                         .saved = clip_guard_policy::load_last(device.host_dir())};
  const auto sources = device.sources();
  const auto pass = [&] { return clip_guard_run::policy_pass(app, sources, pass_state, {}, post, state); };

  pass();
  EXPECT_EQ(state.policy_status, "no verified policy");
  pass();  // offline: the saved copy is reached again
  ASSERT_EQ(posted.size(), 1u) << "the reason is reported once";
  EXPECT_EQ(posted[0]["clipboardGuard"], (json{{"kept", "off"}, {"refused", "stored-policy-future"}}));

  const json later =
      device.console_key.policy("clear", "acme", clip_guard::iso8601(clip_guard_run::SystemClock().now_ms()));
  device.answers = {later};
  pass();
  EXPECT_EQ(state.policy_status, "anchored");
  EXPECT_EQ(state.policy.mode, Mode::Clear);
  EXPECT_EQ(clip_guard_policy::load_last(device.host_dir()), later) << "the correct policy replaces the saved copy";
  EXPECT_EQ(posted.size(), 1u);
}
