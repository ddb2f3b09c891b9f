// The guard's host side with a fake shell: the shared status, the page scanner with its wait,
// ids and retries, the answers of `clipguard_result`, one poll step, the sink, and the alert
// post against the test console.
#include "clip_guard_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "decision_log.h"
#include "fake_backend.h"
#include "test_console.h"

namespace {

using clip_guard::Finding;
using clip_guard::Mode;
using clip_guard_run::FindingIn;
using clip_guard_run::Shared;
using clip_guard_run::WebviewScanner;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

clip_guard::ClipPolicy policy_of(const json& guard) {
  return clip_guard::ClipPolicy::from_policy({{"clipboardGuard", guard}});
}

std::vector<FakeBackend::Event> events_named(FakeBackend& backend, const std::string& name) {
  std::vector<FakeBackend::Event> out;
  for (auto& event : backend.take_events()) {
    if (event.name == name) out.push_back(std::move(event));
  }
  return out;
}

// Waits for the next "clipguard-scan" the scanner emits; its payload.
std::optional<json> next_scan(FakeBackend& backend, milliseconds wait = milliseconds(3000)) {
  for (auto deadline = steady_clock::now() + wait; steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(backend.mutex);
      for (auto it = backend.events.begin(); it != backend.events.end(); ++it) {
        if (it->name != "clipguard-scan") continue;
        EXPECT_EQ(it->label, "main") << "scans go to the main window only";
        json payload = it->payload;
        backend.events.erase(it);
        return payload;
      }
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return std::nullopt;
}

std::vector<FindingIn> findings_in(size_t count) {
  std::vector<FindingIn> out;
  for (size_t i = 0; i < count; ++i) out.push_back({"secret-" + std::to_string(i), static_cast<int64_t>(i), "High"});
  return out;
}

const clip_guard_run::ScanTiming QUICK{.wait = milliseconds(300), .first_retry = milliseconds(400), .max_requests = 3};

}  // namespace

TEST(ClipGuardStatus, FirstStatusThenPolicyAndLastActionAsPublished) {
  EXPECT_EQ(clip_guard_run::unpublished_status().dump(),
            R"({"mode":"off","platform":"linux","policy":"no verified policy","supported":true})");

  Shared state;
  auto [app, backend] = fake_app();
  clip_guard_run::refresh_status(app, std::nullopt, state);
  auto published = events_named(*backend, "clipguard-status");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].label) << "to all windows";
  EXPECT_EQ(
      published[0].payload.dump(),
      R"({"approvedApps":0,"extraAiApps":0,"lastAction":null,"mode":"off","pasteboardAccess":"not-applicable",)"
      R"("platform":"linux","policy":"no verified policy","policyMode":"off","supported":true,"unscanned":null})");

  const json cleared = {{"action", "cleared"}, {"app", "chatgpt"}, {"ts", "2025-03-01T10:00:00.000Z"}};
  clip_guard_run::refresh_status(app, cleared, state);
  clip_guard_run::publish_policy(
      app, policy_of({{"mode", "clear"}, {"approvedApps", {"claude", "cursor"}}, {"aiApps", {"my-ai"}}}), "anchored",
      state);
  const json& status = state.status;
  EXPECT_EQ(status["mode"], "clear");
  EXPECT_EQ(status["policyMode"], "clear");
  EXPECT_EQ(status["policy"], "anchored");
  EXPECT_EQ(status["approvedApps"], 2);
  EXPECT_EQ(status["extraAiApps"], 1);
  EXPECT_EQ(status["lastAction"], cleared) << "kept across policy passes until the next alert";
  EXPECT_EQ(events_named(*backend, "clipguard-status").back().payload, status);
}

TEST(ClipGuardStatus, UnscannedNotePublishesOnlyWhenItChanges) {
  Shared state;
  auto [app, backend] = fake_app();
  clip_guard_run::refresh_status(app, std::nullopt, state);
  backend->take_events();
  clip_guard_run::note_unscanned(app, "the text is too large to scan", state);
  clip_guard_run::note_unscanned(app, "the text is too large to scan", state);
  EXPECT_EQ(events_named(*backend, "clipguard-status").size(), 1u);
  EXPECT_EQ(state.status["unscanned"], "the text is too large to scan");
  clip_guard_run::refresh_status(app, std::nullopt, state);
  EXPECT_EQ(state.status["unscanned"], "the text is too large to scan") << "a refresh keeps the note";
  clip_guard_run::note_unscanned(app, std::nullopt, state);
  EXPECT_EQ(state.status["unscanned"], nullptr);
}

TEST(ClipGuardScanner, AnAnswerReachesTheWaitingScanWithAtMost64Findings) {
  Shared state;
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, state, QUICK);
  auto result = std::async(std::launch::async, [&] { return scanner.scan("copied text"); });
  const auto request = next_scan(*backend);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["id"], 1) << "the first scan of a process has id 1";
  EXPECT_EQ((*request)["text"], "copied text");
  clip_guard_run::answer_scan(state, 1, findings_in(100));
  clip_guard_run::answer_scan(state, 1, findings_in(1));  // a second answer is dropped
  const auto findings = result.get();
  ASSERT_TRUE(findings);
  ASSERT_EQ(findings->size(), 64u);
  EXPECT_EQ(findings->at(63), (Finding{"secret-63", "High", 63}));
  EXPECT_TRUE(state.pending.empty());
}

TEST(ClipGuardScanner, NullFindingsAndMissingAnswersGiveNoAnswer) {
  Shared state;
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, state, QUICK);

  auto null_answer = std::async(std::launch::async, [&] { return scanner.scan("first"); });
  const auto first = next_scan(*backend);
  ASSERT_TRUE(first);
  clip_guard_run::answer_scan(state, (*first)["id"], std::nullopt);
  EXPECT_EQ(null_answer.get(), std::nullopt) << "null is no answer, not a clean scan";

  auto wrong_id = std::async(std::launch::async, [&] { return scanner.scan("second"); });
  const auto second = next_scan(*backend);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["id"], 2);
  clip_guard_run::answer_scan(state, 99, findings_in(1));  // nobody waits for 99
  const auto started = steady_clock::now();
  EXPECT_EQ(wrong_id.get(), std::nullopt);
  EXPECT_LT(steady_clock::now() - started, milliseconds(2000));
  EXPECT_EQ(state.status["unscanned"], "the page did not answer in time");

  auto empty = std::async(std::launch::async, [&] { return scanner.scan("third"); });
  const auto third = next_scan(*backend);
  ASSERT_TRUE(third);
  clip_guard_run::answer_scan(state, (*third)["id"], std::vector<FindingIn>{});
  EXPECT_EQ(empty.get(), std::vector<Finding>{}) << "an empty list means clean";
  EXPECT_EQ(state.status["unscanned"], nullptr) << "an answer clears the note";
}

TEST(ClipGuardScanner, AnUnansweredTextIsAskedAgainOnlyAfterGrowingPausesAndAFewTimes) {
  Shared state;
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, state, QUICK);
  const auto sent_for = [&](const std::string& text) {
    backend->take_events();
    scanner.scan(text);
    return events_named(*backend, "clipguard-scan").size();
  };
  const auto started = steady_clock::now();
  EXPECT_EQ(sent_for("stuck"), 1u);
  EXPECT_EQ(sent_for("stuck"), 0u) << "within the first pause";
  std::this_thread::sleep_for(QUICK.first_retry);
  EXPECT_EQ(sent_for("stuck"), 1u);
  EXPECT_EQ(sent_for("stuck"), 0u);
  std::this_thread::sleep_for(QUICK.first_retry);
  EXPECT_EQ(sent_for("stuck"), 0u) << "the second pause is twice the first";
  std::this_thread::sleep_for(QUICK.first_retry);
  EXPECT_EQ(sent_for("stuck"), 1u);
  std::this_thread::sleep_for(QUICK.first_retry * 4);
  EXPECT_EQ(sent_for("stuck"), 0u) << "given up after three requests";
  EXPECT_GT(steady_clock::now() - started, QUICK.first_retry * 7);
  EXPECT_EQ(sent_for("stuck"), 0u);
  // What clipguard_status counts: a page that has just wired its half of the guard.
  state.page_wirings.fetch_add(1);
  EXPECT_EQ(sent_for("stuck"), 1u) << "a page wired since the last request is asked at once";
  EXPECT_EQ(sent_for("stuck"), 0u) << "and then under a fresh allowance";
  EXPECT_EQ(sent_for("another text"), 1u) << "a new copy is asked about at once";
}

TEST(ClipGuardScanner, ATextBeyondTheCapIsNeverSentAndReportedAsTooLarge) {
  Shared state;
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, state, QUICK);
  EXPECT_EQ(scanner.scan(std::string(clip_guard_run::MAX_SCAN_BYTES + 1, 'a')),
            std::vector{clip_guard::unchecked(clip_guard::TOO_LARGE_ID)});
  EXPECT_TRUE(events_named(*backend, "clipguard-scan").empty());
  EXPECT_EQ(state.status["unscanned"], "the text is too large to scan");
}

// Long clipboard texts through the scanner and the real `clipguard_result` body: up to the cap
// the whole text goes to the page and its answer reaches the guard; beyond it nothing is sent.
TEST(ClipGuardScanner, LongTextsGoToThePageWholeUpToTheCap) {
  const std::string filler(300'000, 'x');
  const std::vector<std::pair<const char*, std::string>> sent = {
      {"300 KB, a secret in its first and its last line", "AKIA0123456789ABCDEF\n" + filler + "\nAKIA0123456789ABCDEG"},
      {"exactly the cap", std::string(clip_guard_run::MAX_SCAN_BYTES, 'y')},
  };
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, clip_guard_run::shared(), QUICK);
  for (const auto& [what, text] : sent) {
    SCOPED_TRACE(what);
    auto result = std::async(std::launch::async, [&] { return scanner.scan(text); });
    const auto request = next_scan(*backend);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["text"], text) << "the whole text, unchanged";
    const std::vector<FindingIn> found = {{"secret-aws-akia", 39, "Critical"}};
    EXPECT_EQ(*clip_guard_run::clipguard_result((*request)["id"], found), nullptr);
    EXPECT_EQ(result.get(), (std::vector<Finding>{{"secret-aws-akia", "Critical", 39}}));
  }
}

TEST(ClipGuardScanner, TheWaitGrowsWithTheTextUpToTheCap) {
  constexpr size_t MIB = 1024 * 1024;
  const clip_guard_run::ScanTiming timing;
  const std::vector<std::pair<size_t, milliseconds>> cases = {
      {0, milliseconds(2000)},          {MIB - 1, milliseconds(2000)},      {MIB, milliseconds(4000)},
      {16 * MIB, milliseconds(34'000)}, {1000 * MIB, milliseconds(34'000)},
  };
  for (const auto& [bytes, wait] : cases) EXPECT_EQ(timing.answer_wait(bytes), wait) << bytes << " bytes";

  // A large text is answered after the short text's wait has passed, and the answer counts.
  Shared state;
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, state, {.wait = milliseconds(200), .wait_per_mib = milliseconds(1000)});
  auto result = std::async(std::launch::async, [&] { return scanner.scan(std::string(2 * MIB, 'a')); });
  const auto request = next_scan(*backend);
  ASSERT_TRUE(request);
  std::this_thread::sleep_for(milliseconds(600));
  clip_guard_run::answer_scan(state, (*request)["id"], std::vector<FindingIn>{});
  EXPECT_EQ(result.get(), std::vector<Finding>{});
}

TEST(ClipGuardScanner, ANewCopyEndsTheWaitWithoutCountingAsUnanswered) {
  Shared state;
  auto [app, backend] = fake_app();
  std::atomic<int64_t> count{5};
  WebviewScanner scanner(app, state, {.wait = milliseconds(20'000)}, [&] { return count.load(); });
  auto result = std::async(std::launch::async, [&] { return scanner.scan("long scan"); });
  ASSERT_TRUE(next_scan(*backend));
  const auto copied = steady_clock::now();
  count = 6;
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_LT(steady_clock::now() - copied, milliseconds(2000)) << "the guard is free for the new copy";
  EXPECT_TRUE(state.status.is_null()) << "not the page's failure: nothing to report";
  EXPECT_TRUE(state.pending.empty());
  auto again = std::async(std::launch::async, [&] { return scanner.scan("long scan"); });
  const auto request = next_scan(*backend, milliseconds(500));
  ASSERT_TRUE(request) << "asked again at once, with no pause";
  clip_guard_run::answer_scan(state, (*request)["id"], std::vector<FindingIn>{});
  EXPECT_EQ(again.get(), std::vector<Finding>{});
}

// The scanner's give-up, per mode of the published policy: what it reports and what the status
// says.
TEST(ClipGuardScanner, AfterTheLastUnansweredRequestTheTextIsReportedAsUnanswered) {
  const clip_guard_run::ScanTiming quick{.wait = milliseconds(50), .first_retry = milliseconds(20), .max_requests = 2};
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"clear", "the page did not answer in time; the text was treated as sensitive"},
      {"alert", "the page did not answer in time; asked again once it reconnects"},
  };
  for (const auto& [mode, note] : cases) {
    SCOPED_TRACE(mode);
    Shared state;
    auto [app, backend] = fake_app();
    clip_guard_run::publish_policy(app, policy_of({{"mode", mode}}), "admin", state);
    WebviewScanner scanner(app, state, quick);
    EXPECT_EQ(scanner.scan("stuck"), std::nullopt) << "the first request goes unanswered";
    EXPECT_EQ(state.status["unscanned"], "the page did not answer in time");
    std::this_thread::sleep_for(quick.first_retry);
    const auto unanswered = std::vector{clip_guard::unchecked(clip_guard::UNANSWERED_ID)};
    EXPECT_EQ(scanner.scan("stuck"), unanswered) << "the last request goes unanswered";
    EXPECT_EQ(state.status["unscanned"], note);
    backend->take_events();
    EXPECT_EQ(scanner.scan("stuck"), unanswered) << "and so it stays";
    EXPECT_TRUE(events_named(*backend, "clipguard-scan").empty()) << "without asking the page again";
  }
}

TEST(ClipGuardResult, TheCommandAnswersTheProcessWideScanAndRepliesNull) {
  auto [app, backend] = fake_app();
  WebviewScanner scanner(app, clip_guard_run::shared(), QUICK);
  auto result = std::async(std::launch::async, [&] { return scanner.scan("text"); });
  const auto request = next_scan(*backend);
  ASSERT_TRUE(request);
  const std::vector<FindingIn> one = {{"dlp-private-key", 38, "Critical"}};
  EXPECT_EQ(*clip_guard_run::clipguard_result((*request)["id"], one), nullptr);
  EXPECT_EQ(result.get(), (std::vector<Finding>{{"dlp-private-key", "Critical", 38}}));
  EXPECT_EQ(*clip_guard_run::clipguard_result(12345, one), nullptr) << "an id nobody waits for";

  const uint64_t wirings = clip_guard_run::shared().page_wirings.load();
  ASSERT_TRUE(clip_guard_run::clipguard_status());
  EXPECT_EQ(clip_guard_run::shared().page_wirings.load(), wirings + 1) << "a status call counts as a page's wiring";
}

// ---- One poll ----

namespace {

struct FakeDesk : clip_guard::Clipboard, clip_guard::Frontmost {
  int64_t count = 1;
  std::optional<std::string> text = "AKIA0123456789ABCDEF";
  std::optional<std::string> front = "My-AI";
  int64_t change_count() override { return count; }
  std::optional<std::string> read_text() override { return text; }
  std::optional<int64_t> write_text(const std::string& t) override {
    text = t;
    return ++count;
  }
  std::optional<std::string> frontmost() override { return front; }
};

struct FixedScanner : clip_guard::Scanner {
  int calls = 0;
  clip_guard_run::ScanReply scan(const std::string&) override {
    ++calls;
    return std::vector<Finding>{{"secret-aws-akia", "Critical", 39}};
  }
};

struct RecordingSink : clip_guard::Sink {
  std::vector<json> alerts;
  std::vector<std::string> titles;
  void alert(const json& record) override { alerts.push_back(record); }
  void notify(const std::string& title, const std::string&) override { titles.push_back(title); }
};

struct FixedClock : clip_guard::Clock {
  uint64_t now_ms() override { return 1'000'000; }
};

}  // namespace

TEST(ClipGuardStep, TakesUpEachPublishedPolicyWithItsAiApps) {
  Shared state;
  auto [app, backend] = fake_app();
  FakeDesk desk;
  FixedScanner scanner;
  RecordingSink sink;
  FixedClock clock;
  const clip_guard::HashFunction hash = [](const std::string&) { return std::string("h2:0000000000000000"); };
  clip_guard::GuardEnv env{desk, desk, clock, scanner, sink, hash, hash};
  clip_guard_run::Loop loop;

  EXPECT_FALSE(clip_guard_run::step(state, loop, env)) << "off until a policy is published";
  EXPECT_EQ(scanner.calls, 0);

  // "my-ai" is no built-in AI application; the policy's aiApps make it one.
  clip_guard_run::publish_policy(app, policy_of({{"mode", "alert"}, {"aiApps", {"my-ai"}}}), "admin", state);
  EXPECT_TRUE(clip_guard_run::step(state, loop, env));
  ASSERT_EQ(sink.alerts.size(), 1u);
  EXPECT_EQ(sink.alerts[0]["clipboardGuard"]["app"], "my-ai");
  EXPECT_EQ(sink.alerts[0]["clipboardGuard"]["trigger"], "app-activation");

  clip_guard_run::publish_policy(app, policy_of({{"mode", "clear"}, {"aiApps", {"my-ai"}}}), "admin", state);
  desk.count = 7;  // the same text copied again
  EXPECT_TRUE(clip_guard_run::step(state, loop, env));
  EXPECT_EQ(desk.text,
            "[Zelvor removed this from the clipboard: it contained an AWS access key, and my-ai is not "
            "approved for it.]");
  EXPECT_EQ(scanner.calls, 2) << "a new policy scans afresh";

  clip_guard_run::publish_policy(app, {}, "no verified policy", state);
  EXPECT_FALSE(clip_guard_run::step(state, loop, env));
}

// The give-up window in clear mode, through the guard's real poll and scanner: a page that
// never answers does not leave the copy on the clipboard.
TEST(ClipGuardStep, InClearModeATextThePageNeverAnswersIsClearedOnceTheScannerGivesUp) {
  Shared state;
  auto [app, backend] = fake_app();
  FakeDesk desk;
  WebviewScanner scanner(app, state, {.wait = milliseconds(50), .first_retry = milliseconds(20), .max_requests = 3},
                         [&desk] { return desk.count; });
  RecordingSink sink;
  FixedClock clock;
  const clip_guard::HashFunction hash = [](const std::string&) { return std::string("h2:0000000000000000"); };
  clip_guard::GuardEnv env{desk, desk, clock, scanner, sink, hash, hash};
  clip_guard_run::Loop loop;
  clip_guard_run::publish_policy(app, policy_of({{"mode", "clear"}, {"aiApps", {"my-ai"}}}), "admin", state);

  int polls = 0;
  for (const auto until = steady_clock::now() + milliseconds(5000); sink.alerts.empty() && steady_clock::now() < until;
       ++polls) {
    clip_guard_run::step(state, loop, env);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(events_named(*backend, "clipguard-scan").size(), 3u) << "asked as often as the timing allows";
  EXPECT_EQ(desk.text,
            "[Zelvor removed this from the clipboard: it could not be checked, and my-ai is not approved "
            "for unchecked text.]");
  ASSERT_EQ(sink.alerts.size(), 1u);
  EXPECT_EQ(sink.alerts[0]["clipboardGuard"]["action"], "cleared");
  EXPECT_EQ(sink.alerts[0]["clipboardGuard"]["detectors"], json::array({"clipboard-unanswered"}));
  EXPECT_EQ(sink.titles, std::vector<std::string>{"Zelvor cleared your clipboard"});
  EXPECT_EQ(state.status["unscanned"], "the page did not answer in time; the text was treated as sensitive");
}

TEST(ClipGuardSink, NotifiesTheDesktopAndThePage) {
  auto [app, backend] = fake_app();
  std::vector<std::pair<std::string, std::string>> shown;
  clip_guard_run::HostSink sink(
      app, [&](const std::string& title, const std::string& body) { shown.emplace_back(title, body); });
  sink.notify("Zelvor cleared your clipboard", "It held \"a key\"\nand more.");
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"Zelvor cleared your clipboard", "It held \"a key\"\nand more."}}));
  const auto notices = events_named(*backend, "clipguard-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].label);
  EXPECT_EQ(notices[0].payload,
            (json{{"body", "It held \"a key\"\nand more."}, {"title", "Zelvor cleared your clipboard"}}));
}

TEST(ClipGuardPolicySetup, OnlyAnAutomationSessionMovesThePolicySources) {
  const std::map<std::string, std::string> vars{{"ZELVOR_E2E_MACHINE_DIR", "/srv/e2e/etc"},
                                                {"ZELVOR_E2E_POLICY_SECONDS", "2"}};
  const platform::EnvReader env = [vars](const std::string& name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    return found == vars.end() ? std::nullopt : std::optional(found->second);
  };
  const auto normal = clip_guard_run::policy_setup(false, env);
  EXPECT_EQ(normal.sources.admin.machine_file, "/etc/zelvor/config.json");
  EXPECT_EQ(normal.timing.after_fetch, milliseconds(300'000));
  EXPECT_EQ(normal.timing.after_failed_fetch, milliseconds(60'000));

  const auto automation = clip_guard_run::policy_setup(true, env);
  EXPECT_EQ(automation.sources.admin.machine_file, "/srv/e2e/etc/config.json");
  EXPECT_EQ(automation.sources.admin.managed_root, "/srv/e2e/etc/managed");
  EXPECT_EQ(automation.timing.after_fetch, milliseconds(2000));
  EXPECT_EQ(automation.timing.after_failed_fetch, milliseconds(2000));
}

// ---- Alerts ----

namespace {

const json RECORD = clip_guard::build_alert({{"dlp-private-key", "Critical", 38}}, "chatgpt", Mode::Clear, "cleared",
                                            "clipboard-change", "h2:0123456789abcdef", 1'740'823'200'000);

// The records that reached the console's alert route, waiting a little for the post's thread.
json alerts_posted(test_console::TestConsole& console, size_t expected) {
  json posted = json::array();
  for (auto deadline = steady_clock::now() + milliseconds(10000); steady_clock::now() < deadline;) {
    posted = json::array();
    for (const auto& record : console.records()) {
      if (record["path"] == "/api/alerts") posted.push_back(record);
    }
    if (posted.size() >= expected) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return posted;
}

std::vector<json> log_lines(const std::string& dir) {
  std::vector<json> lines;
  std::ifstream in(dir + "/" + decision_log::FILE_NAME);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

}  // namespace

TEST(ClipGuardAlert, AnEnrolledDeviceLogsAndPostsTheRecordWithItsIdentity) {
  test_console::TestConsole console;
  const test_console::HostDir host(console.origin());
  TempTree data;
  Shared state;
  auto [app, backend] = fake_app();
  backend->data_dir = data.path("app-data");
  clip_guard_run::AlertContext context{.effective = {{"installToken", "tok-1"}, {"tenant", "acme"}},
                                       .user = "ada",
                                       .host = "devbox",
                                       .tenant_key = content_hash::key_for_token("tok-1"),
                                       .host_dir = host.dir};

  clip_guard_run::post_alert(app, RECORD, true, context, state);

  json expected = RECORD;
  expected.update({{"user", "ada"},
                   {"device", "devbox"},
                   {"platform", "linux"},
                   {"tenant", "acme"},
                   {"actor", content_hash::hash_with_key(content_hash::key_for_token("tok-1"), "ada@devbox")},
                   {"appVersion", "1.47.0"}});
  const auto lines = log_lines(data.path("app-data"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (json{{"alert", expected}}));
  const json posted = alerts_posted(console, 1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["method"], "POST");
  EXPECT_EQ(json::parse(posted[0]["bodyText"].get<std::string>()), expected);
  EXPECT_EQ(test_console::header_values(posted[0], "X-Install-Token"), std::vector<std::string>{"tok-1"});
  EXPECT_EQ(state.status["lastAction"],
            (json{{"action", "cleared"}, {"app", "chatgpt"}, {"ts", "2025-03-01T10:00:00.000Z"}}));
}

TEST(ClipGuardAlert, AnUnenrolledDeviceStillLogsButSendsNothing) {
  TempTree data;
  Shared state;
  auto [app, backend] = fake_app();
  backend->data_dir = data.path("app-data");
  const clip_guard_run::AlertContext context{.user = "ada", .host = "devbox", .host_dir = data.path("Zelvor Host")};

  EXPECT_EQ(clip_guard_run::deliver(context, RECORD),
            "[zelvor] clipboard guard: alert not sent: this device is not enrolled");
  clip_guard_run::post_alert(app, RECORD, false, context, state);
  const auto lines = log_lines(data.path("app-data"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["alert"]["actor"], "h2:nokey");
  EXPECT_EQ(lines[0]["alert"]["tenant"], "unprovisioned");
  EXPECT_TRUE(state.status.is_null()) << "a refused-policy alert records no last action";
}

TEST(ClipGuardAlert, AConsoleThatCannotBeReachedIsReportedAsNotDelivered) {
  TempTree data;
  const test_console::HostDir host("http://127.0.0.1:9");  // the discard port: nothing listens
  const clip_guard_run::AlertContext context{.effective = {{"installToken", "tok-1"}}, .host_dir = host.dir};
  const auto line = clip_guard_run::deliver(context, RECORD);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("[zelvor] clipboard guard: alert not delivered: ")) << *line;
}
