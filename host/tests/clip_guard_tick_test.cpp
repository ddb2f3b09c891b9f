// The guard's poll over a scripted world: each scenario is a run of polls, each poll preceded
// by what the user (or the administrator) did, and checked against the outcome, the interface
// calls in order and what reached the sink.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clip_guard.h"
#include "clip_guard_apps.h"

namespace {

using clip_guard::ClipPolicy;
using clip_guard::Finding;
using clip_guard::Guard;
using clip_guard::json;
using clip_guard::Mode;
using Kind = clip_guard::TickOutcome::Kind;
using Acted = clip_guard::TickOutcome::Acted;
using Calls = std::vector<std::string>;

constexpr const char* CHATGPT = "com.openai.chat";
constexpr const char* CLAUDE = "com.anthropic.claudefordesktop";
constexpr const char* APPROVED = "com.approved.ai";  // an AI app by policy, and approved
constexpr uint64_t START_MS = 1'700'000'000'000;
constexpr uint64_t WINDOW_MS = 600'000;

const Finding AWS{"secret-aws-akia", "Critical", 11};
const Finding EMAIL{"dlp-email", "Medium", 20};

// The clipboard, front application, clock, scanner and sink of one scenario. Every call is
// logged by name; the user's copies bump the change count as a real pasteboard does.
struct World : clip_guard::Clipboard, clip_guard::Frontmost, clip_guard::Clock, clip_guard::Scanner, clip_guard::Sink {
  int64_t count = 40;
  std::optional<std::string> text;
  std::optional<std::string> front;
  std::optional<std::vector<Finding>> answer = std::vector<Finding>{};
  uint64_t now = START_MS;
  bool write_fails = false;
  bool user_copies_right_after_write = false;

  Calls calls;
  std::vector<std::string> scanned;
  std::vector<json> alerts;
  std::vector<std::pair<std::string, std::string>> notices;

  void copy(std::optional<std::string> copied) {
    text = std::move(copied);
    ++count;
  }

  int64_t change_count() override { return log("count"), count; }
  std::optional<std::string> read_text() override { return log("read"), text; }
  std::optional<int64_t> write_text(const std::string& written) override {
    log("write");
    if (write_fails) return std::nullopt;
    copy(written);
    const int64_t produced = count;
    if (user_copies_right_after_write) copy("AKIA copied again by the user");
    return produced;
  }
  std::optional<std::string> frontmost() override { return log("front"), front; }
  uint64_t now_ms() override { return log("now"), now; }
  std::optional<std::vector<Finding>> scan(const std::string& scanned_text) override {
    log("scan");
    scanned.push_back(scanned_text);
    return answer;
  }
  void alert(const json& record) override {
    log("alert");
    alerts.push_back(record);
  }
  void notify(const std::string& title, const std::string& body) override {
    log("notify");
    notices.emplace_back(title, body);
  }
  void log(const char* call) { calls.emplace_back(call); }
};

// The built-in list, with its calls logged into the world's.
struct LoggedApps : clip_guard::AiApps {
  World& world;
  clip_guard_apps::AppList list = clip_guard_apps::AppList::builtin({APPROVED});
  explicit LoggedApps(World& w) : world(w) {}
  bool is_ai(const std::string& id) const override { return world.log("is_ai"), list.is_ai(id); }
  std::string display_name(const std::string& id) const override { return world.log("display"), list.display_name(id); }
};

ClipPolicy policy(Mode mode, std::optional<std::set<std::string>> detectors = std::nullopt) {
  return {.approved_apps = {APPROVED}, .ai_apps = {APPROVED}, .detectors = std::move(detectors), .mode = mode};
}

struct Poll {
  const char* what;
  std::function<void(World&, Guard&)> before;
  Kind kind;
  std::optional<Acted> acted;
  Calls calls;
  std::function<void(const World&)> check = nullptr;  // further checks of what left the guard
};

const Calls POLLED = {"count", "front"};
const Calls CHECKED = {"count", "front", "is_ai"};
const Calls SCANNED = {"count", "front", "is_ai", "read", "scan", "hash"};
const Calls SCANNED_CARD = {"count", "front", "is_ai", "read", "scan", "process_hash"};
const Calls FROM_CACHE = {"count", "front", "is_ai"};

Calls then(Calls head, const Calls& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Acted acting(const char* action, bool alerted, bool notified, const char* trigger) {
  return {.action = action, .alerted = alerted, .notified = notified, .trigger = trigger};
}

const json& last_alert(const World& world) { return world.alerts.back(); }

void run(Mode initial, const std::vector<Poll>& polls) {
  World world;
  LoggedApps apps(world);
  Guard guard(policy(initial));
  clip_guard::GuardEnv env{
      world,
      world,
      world,
      world,
      world,
      [&](const std::string&) { return world.log("hash"), std::string("h2:00000000000000aa"); },
      [&](const std::string&) { return world.log("process_hash"), std::string("proc:00000000000000bb"); }};
  for (const auto& poll : polls) {
    SCOPED_TRACE(poll.what);
    if (poll.before) poll.before(world, guard);
    world.calls.clear();
    const size_t alerts = world.alerts.size();
    const size_t notices = world.notices.size();
    const auto outcome = guard.tick(env, apps);
    EXPECT_EQ(outcome.kind, poll.kind);
    EXPECT_EQ(outcome.acted, poll.acted);
    EXPECT_EQ(world.calls, poll.calls);
    // The outcome's flags say exactly what went to the sink in this poll.
    const bool alerted = poll.acted && poll.acted->alerted;
    const bool notified = poll.acted && poll.acted->notified;
    EXPECT_EQ(world.alerts.size(), alerts + (alerted ? 1 : 0));
    EXPECT_EQ(world.notices.size(), notices + (notified ? 1 : 0));
    if (poll.check) poll.check(world);
  }
}

TEST(ClipGuardTick, AlertModeWalksEveryOutcome) {
  run(Mode::Off,
      {
          {"mode off touches nothing",
           [](World& w, Guard&) {
             w.front = CHATGPT;
             w.copy("AKIA secret");
           },
           Kind::Off,
           {},
           {}},
          {"the first poll after switching on is an app activation",
           [](World& w, Guard& g) {
             w.front = "COM.OpenAI.Chat";
             w.answer = std::vector{AWS};
             g.set_policy(policy(Mode::Alert));
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"), then(SCANNED, {"now", "display", "alert"}),
           [](const World& w) {
             EXPECT_EQ(w.scanned.back(), "AKIA secret");
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["app"], CHATGPT);
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["mode"], "alert");
             EXPECT_EQ(last_alert(w)["contentHash"], "h2:00000000000000aa");
             EXPECT_EQ(last_alert(w)["ts"], clip_guard::iso8601(START_MS));
           }},
          {"nothing changed", nullptr, Kind::Unchanged, {}, POLLED},
          {"a plain application in front",
           [](World& w, Guard&) { w.front = "org.gnome.terminal"; },
           Kind::NotAi,
           {},
           CHECKED},
          {"no application in front", [](World& w, Guard&) { w.front.reset(); }, Kind::NoApp, {}, POLLED},
          {"an approved AI application", [](World& w, Guard&) { w.front = APPROVED; }, Kind::Approved, {}, CHECKED},
          {"another AI app reuses the scan and reports again",
           [](World& w, Guard&) {
             w.front = CLAUDE;
             w.answer.reset();
             w.now += 1'000;
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"),
           then(FROM_CACHE, {"now", "display", "alert"})},
          {"the same text copied again within the window",
           [](World& w, Guard&) {
             w.copy("AKIA secret");
             w.answer = std::vector{AWS};
             w.now += WINDOW_MS - 1;
           },
           Kind::Acted, acting("alerted", false, false, "clipboard-change"), then(SCANNED, {"now", "display"})},
          {"the same text once the window has passed",
           [](World& w, Guard&) {
             w.copy("AKIA secret");
             w.now += 1;
           },
           Kind::Acted, acting("alerted", true, false, "clipboard-change"), then(SCANNED, {"now", "display", "alert"})},
          {"white space only",
           [](World& w, Guard&) { w.copy(" \n\t\u3000"); },
           Kind::NoText,
           {},
           then(CHECKED, {"read"})},
          {"no text at all", [](World& w, Guard&) { w.copy(std::nullopt); }, Kind::NoText, {}, then(CHECKED, {"read"})},
          {"nothing found",
           [](World& w, Guard&) {
             w.copy("hello");
             w.answer = std::vector<Finding>{};
           },
           Kind::Clean,
           {},
           SCANNED},
          {"findings outside the default scope",
           [](World& w, Guard&) {
             w.copy("upload and pack rule");
             w.answer = std::vector<Finding>{
                 {"secret-file-upload", "High", 3}, {"pack:acme", "High", 4}, {"Secret-aws-akia", "High", 11}};
           },
           Kind::Clean,
           {},
           SCANNED},
          {"the page gives no answer",
           [](World& w, Guard&) {
             w.copy("AKIA other");
             w.answer.reset();
           },
           Kind::ScanUnavailable,
           {},
           then(CHECKED, {"read", "scan"})},
          {"the unanswered change is asked again as an activation",
           [](World& w, Guard&) { w.answer = std::vector{AWS}; }, Kind::Acted,
           acting("alerted", true, false, "app-activation"), then(SCANNED, {"now", "display", "alert"})},
          {"ill-formed bytes are scanned with replacement characters",
           [](World& w, Guard&) { w.copy("AKIA \xFF\xFE end"); }, Kind::Acted,
           acting("alerted", true, false, "clipboard-change"), then(SCANNED, {"now", "display", "alert"}),
           [](const World& w) { EXPECT_EQ(w.scanned.back(), "AKIA \xEF\xBF\xBD\xEF\xBF\xBD end"); }},
          {"cardholder data is hashed under the process key, even out of scope",
           [](World& w, Guard&) {
             w.copy("4111 and mail");
             w.answer = std::vector<Finding>{{"pack:cards", "Critical", 90}, EMAIL, EMAIL, AWS};
           },
           Kind::Acted, acting("alerted", true, false, "clipboard-change"),
           then(SCANNED_CARD, {"now", "display", "alert"}),
           [](const World& w) {
             EXPECT_EQ(last_alert(w)["contentHash"], "proc:00000000000000bb");
             // In scope, sorted by id and de-duplicated.
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["detectors"], json({"dlp-email", "secret-aws-akia"}));
             EXPECT_EQ(last_alert(w)["threatId"], 11);
           }},
          {"an equal policy keeps the cached scan",
           [](World& w, Guard& g) {
             g.set_policy(policy(Mode::Alert));
             w.front = CHATGPT;
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"),
           then(FROM_CACHE, {"now", "display", "alert"})},
          {"a changed policy drops it and narrows the scope",
           [](World& w, Guard& g) {
             g.set_policy(policy(Mode::Alert, std::set<std::string>{"secret-aws-akia"}));
             w.front = CLAUDE;
           },
           Kind::Acted, acting("alerted", false, false, "app-activation"), then(SCANNED_CARD, {"now", "display"})},
          {"a listed detector is in scope whatever its case",
           [](World& w, Guard&) {
             w.copy("AKIA shouted");
             w.answer = std::vector<Finding>{{"Secret-aws-akia", "High", 11}};
           },
           Kind::Acted, acting("alerted", true, false, "clipboard-change"), then(SCANNED, {"now", "display", "alert"}),
           [](const World& w) { EXPECT_EQ(last_alert(w)["clipboardGuard"]["detectors"], json({"Secret-aws-akia"})); }},
          {"a tampered scope falls back to the default one",
           [](World& w, Guard& g) {
             g.set_policy(ClipPolicy::from_policy(
                 json::parse(R"({"clipboardGuard": {"mode": "alert", "detectors": [7, "  ", null, ""]}})")));
             w.copy("AKIA shouted again");
           },
           Kind::Clean,
           {},
           SCANNED},
          {"switching off forgets the count and application",
           [](World&, Guard& g) { g.set_policy(ClipPolicy{}); },
           Kind::Off,
           {},
           {}},
          {"so switching on again is an activation",
           [](World& w, Guard& g) {
             g.set_policy(policy(Mode::Alert));
             w.answer = std::vector{EMAIL};
             w.now += WINDOW_MS;
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"), then(SCANNED, {"now", "display", "alert"})},
      });
}

TEST(ClipGuardTick, CoachModeNotifiesOncePerTextAndApp) {
  run(Mode::Coach,
      {
          {"sensitive text with an unapproved AI app in front",
           [](World& w, Guard&) {
             w.front = CHATGPT;
             w.copy("AKIA and mail");
             w.answer = std::vector{EMAIL, AWS};
           },
           Kind::Acted, acting("coached", true, true, "app-activation"),
           then(SCANNED, {"now", "display", "notify", "alert"}),
           [](const World& w) {
             EXPECT_EQ(w.notices.back().first, "Zelvor: sensitive text on your clipboard");
             EXPECT_EQ(
                 w.notices.back().second,
                 "The text you copied contains an email address and an AWS access key. ChatGPT is not approved by your "
                 "organisation for this data. Please don't paste it there. Your security team was notified (without "
                 "the text).");
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["action"], "coached");
           }},
          {"the same text again: neither notice nor alert",
           [](World& w, Guard&) {
             w.copy("AKIA and mail");
             w.now += WINDOW_MS - 1;
           },
           Kind::Acted, acting("coached", false, false, "clipboard-change"), then(SCANNED, {"now", "display"})},
      });
}

// A clock set back must not open the duplicate window early: an alert dated after "now" is
// as fresh as one of this very moment.
TEST(ClipGuardTick, AClockSetBackKeepsSuppressingTheSameText) {
  run(Mode::Alert,
      {
          {"sensitive text with an unapproved AI app in front",
           [](World& w, Guard&) {
             w.front = CHATGPT;
             w.copy("AKIA secret");
             w.answer = std::vector{AWS};
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"), then(SCANNED, {"now", "display", "alert"})},
          {"the clock goes back and the same text is copied again",
           [](World& w, Guard&) {
             w.now -= 5'000;
             w.copy("AKIA secret");
           },
           Kind::Acted, acting("alerted", false, false, "clipboard-change"), then(SCANNED, {"now", "display"})},
      });
}

TEST(ClipGuardTick, ClearModeReplacesTheClipboardAndSkipsItsOwnWrite) {
  run(Mode::Clear,
      {
          {"sensitive text is replaced by the notice",
           [](World& w, Guard&) {
             w.front = CLAUDE;
             w.copy("AKIA secret");
             w.answer = std::vector{AWS};
           },
           Kind::Acted, acting("cleared", true, true, "app-activation"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"}),
           [](const World& w) {
             EXPECT_EQ(w.text,
                       "[Zelvor removed this from the clipboard: it contained an AWS access key, and Claude is not "
                       "approved for it.]");
             EXPECT_EQ(w.notices.back().first, "Zelvor cleared your clipboard");
             EXPECT_EQ(
                 w.notices.back().second,
                 "The text you copied contains an AWS access key. Claude is not approved by your organisation for this "
                 "data, so Zelvor replaced the clipboard. Your security team was notified (without the text).");
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["action"], "cleared");
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["mode"], "clear");
           }},
          {"the guard's own write, same app", nullptr, Kind::Unchanged, {}, POLLED},
          {"the guard's own write, another app",
           [](World& w, Guard&) { w.front = CHATGPT; },
           Kind::OwnWrite,
           {},
           POLLED},
          {"the same secret again in the same app is cleared without a second alert",
           [](World& w, Guard&) {
             w.front = CLAUDE;
             w.copy("AKIA secret");
           },
           Kind::Acted, acting("cleared", false, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify"})},
          {"a copy right after the guard's write",
           [](World& w, Guard&) {
             w.copy("AKIA fresh");
             w.user_copies_right_after_write = true;
           },
           Kind::Acted, acting("cleared", true, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"})},
          {"is still scanned, not taken for the guard's own",
           [](World& w, Guard&) { w.user_copies_right_after_write = false; }, Kind::Acted,
           acting("cleared", true, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"}),
           [](const World& w) { EXPECT_EQ(w.scanned.back(), "AKIA copied again by the user"); }},
          {"a failed replacement is reported and the user warned",
           [](World& w, Guard&) {
             w.copy("AKIA stuck");
             w.write_fails = true;
           },
           Kind::Acted, acting("clear-failed", true, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"}),
           [](const World& w) {
             EXPECT_EQ(w.text, "AKIA stuck");
             EXPECT_EQ(w.notices.back().first, "Zelvor: sensitive text on your clipboard");
             EXPECT_EQ(last_alert(w)["clipboardGuard"]["action"], "clear-failed");
           }},
          {"after a failed clear the text is not the guard's own", [](World& w, Guard&) { w.front = CHATGPT; },
           Kind::Acted, acting("clear-failed", true, true, "app-activation"),
           then(FROM_CACHE, {"now", "display", "write", "notify", "alert"})},
      });
}

// A text the scanner could not check counts as sensitive whatever the scope: too large, in
// every mode; left unanswered by the page, in clear mode only.
TEST(ClipGuardTick, AnUncheckedTextIsActedOnAsItsModeSays) {
  const Finding too_large = clip_guard::unchecked(clip_guard::TOO_LARGE_ID);
  const Finding unanswered = clip_guard::unchecked(clip_guard::UNANSWERED_ID);
  const auto scoped = std::set<std::string>{"secret-aws-akia"};
  const auto reported_as = [](std::string_view id) {
    return [id](const World& w) {
      EXPECT_EQ(last_alert(w)["clipboardGuard"]["detectors"], json::array({std::string(id)}));
      EXPECT_EQ(last_alert(w)["riskLevel"], "High");
      EXPECT_EQ(last_alert(w)["threatId"], 0);
      EXPECT_EQ(last_alert(w)["contentHash"], "h2:00000000000000aa");
    };
  };
  run(Mode::Alert,
      {
          {"too large, alert mode: an alert, even under a narrowed scope",
           [&](World& w, Guard& g) {
             g.set_policy(policy(Mode::Alert, scoped));
             w.front = CHATGPT;
             w.copy("padded secret");
             w.answer = std::vector{too_large};
           },
           Kind::Acted, acting("alerted", true, false, "app-activation"), then(SCANNED, {"now", "display", "alert"}),
           reported_as(clip_guard::TOO_LARGE_ID)},
          {"unanswered, alert mode: waits for the page as before",
           [&](World& w, Guard&) {
             w.copy("other text");
             w.answer = std::vector{unanswered};
           },
           Kind::ScanUnavailable,
           {},
           then(CHECKED, {"read", "scan"})},
          {"too large, coach mode: the user is told it could not be checked",
           [&](World& w, Guard& g) {
             g.set_policy(policy(Mode::Coach));
             w.copy("padded");
             w.answer = std::vector{too_large};
           },
           Kind::Acted, acting("coached", true, true, "app-activation"),
           then(SCANNED, {"now", "display", "notify", "alert"}),
           [](const World& w) {
             EXPECT_EQ(
                 w.notices.back().second,
                 "The text you copied was too large to check. ChatGPT is not approved by your organisation for "
                 "unchecked text. Please don't paste it there. Your security team was notified (without the text).");
           }},
          {"too large, clear mode: cleared with a notice that says why",
           [&](World& w, Guard& g) {
             g.set_policy(policy(Mode::Clear, scoped));
             w.copy("padded, clear");
           },
           Kind::Acted, acting("cleared", true, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"}),
           [&](const World& w) {
             EXPECT_EQ(w.text,
                       "[Zelvor removed this from the clipboard: it was too large to check, and ChatGPT is not "
                       "approved for unchecked text.]");
             EXPECT_EQ(w.notices.back().first, "Zelvor cleared your clipboard");
             EXPECT_EQ(w.notices.back().second,
                       "The text you copied was too large to check. ChatGPT is not approved by your organisation for "
                       "unchecked text, so Zelvor replaced the clipboard. Your security team was notified (without the "
                       "text).");
             reported_as(clip_guard::TOO_LARGE_ID)(w);
           }},
          {"unanswered, clear mode: cleared, not left on the clipboard",
           [&](World& w, Guard&) {
             w.copy("never answered");
             w.answer = std::vector{unanswered};
           },
           Kind::Acted, acting("cleared", true, true, "clipboard-change"),
           then(SCANNED, {"now", "display", "write", "notify", "alert"}),
           [&](const World& w) {
             EXPECT_EQ(w.text,
                       "[Zelvor removed this from the clipboard: it could not be checked, and ChatGPT is not "
                       "approved for unchecked text.]");
             reported_as(clip_guard::UNANSWERED_ID)(w);
           }},
          {"an unchecked text with an approved AI app in front passes",
           [&](World& w, Guard&) {
             w.front = APPROVED;
             w.copy("padded again");
             w.answer = std::vector{too_large};
           },
           Kind::Approved,
           {},
           CHECKED},
      });
}

}  // namespace
