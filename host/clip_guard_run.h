#pragma once
// The clipboard guard's host side: its start at set-up, the state that the guard thread, the
// policy thread and the page's commands share, the guard thread's poll, the scan of clipboard
// text by the page's detection engine ("clipguard-scan" out, `clipguard_result` back), the
// status ("clipguard-status", `clipguard_status`) and the alerts, which go to the decision log
// and, on an enrolled device, to the console.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "app_handle.h"
#include "clip_guard.h"
#include "clip_guard_apps.h"
#include "clip_guard_hwm.h"
#include "clip_guard_sources.h"
#include "content_hash.h"
#include "platform.h"
#include "result.h"

namespace clip_guard_run {

using json = nlohmann::json;
using std::chrono::milliseconds;

// The page's answer to one scan: its findings, or absent when it could not scan.
using ScanReply = std::optional<std::vector<clip_guard::Finding>>;

// One finding of the page's answer as `clipguard_result` receives it (all three keys required).
struct FindingIn {
  std::string detector_id;  // "detectorId"
  int64_t threat_id = 0;    // "threatId"
  std::string risk_level;   // "riskLevel"
};

// The most findings one answer hands the guard; the rest are dropped.
inline constexpr size_t MAX_FINDINGS = 64;

// The longest text the page scans. The page takes a text in pieces, away from the user's
// typing, so the cap only bounds memory and the wait: 16 MiB is far beyond any key file,
// configuration or log excerpt a user copies on purpose, and the page scans it in tens of
// seconds at the most. A longer text is not sent: the guard treats it as unchecked (cleared in
// clear mode, reported in the others) and the status says it was too large to scan.
inline constexpr size_t MAX_SCAN_BYTES = 16 * 1024 * 1024;

// What the threads of the guard and the page's commands share. Each part has a mutex of its
// own, and no code holds two of them at once or any of them while it waits for the page.
struct Shared {
  // The published policy and its status text; the policy thread is their only writer.
  std::mutex policy_mutex;
  clip_guard::ClipPolicy policy;
  std::string policy_status = "no verified policy";

  // The scans waiting for the page's answer, by scan id.
  std::mutex pending_mutex;
  std::map<uint64_t, std::promise<ScanReply>> pending;

  // The status object last published (null until the first), and whether this desktop lets
  // the guard watch the clipboard at all.
  std::mutex status_mutex;
  json status;
  bool supported = true;

  std::atomic<uint64_t> scan_counter{0};

  // Counts the page's `clipguard_status` calls. A page asks once when it has wired its half of
  // the guard, so a new value means a page that can answer now, after a load or a reload.
  std::atomic<uint64_t> page_wirings{0};

  // The refusal reasons already reported as tamper alerts in this process; never cleared.
  std::mutex tamper_mutex;
  std::set<std::string> tamper_sent;
};

// The process's one shared state, created on first use.
Shared& shared();

// How long the policy thread waits after a pass that asked the console.
struct PolicyTiming {
  milliseconds after_fetch{300'000};
  milliseconds after_failed_fetch{60'000};  // sooner: the console may be back
};

// Where the policy thread reads its sources and how often.
struct PolicySetup {
  clip_guard_policy::Sources sources;
  PolicyTiming timing;
};

// The real machine's places and waits. In an automation session (the end-to-end tests, whose
// WebDriver client controls the application in full anyway) the environment may name another
// directory in place of the machine's "/etc/zelvor" for the policy sources
// (ZELVOR_E2E_MACHINE_DIR: its "config.json", "managed/", "policy.pub", "policy-hwm.json") and
// a shorter wait between passes (ZELVOR_E2E_POLICY_SECONDS).
PolicySetup policy_setup(bool automation, const platform::EnvReader& env = platform::process_env);

// Called once by the setup hook: publishes the first status (guard off, "no verified policy"),
// starts the policy thread and, when the desktop's clipboard can be watched, the guard thread.
// Returns at once. A thread that cannot be started stops the program.
void start(const AppHandle& app, PolicySetup setup);

// Replaces the published policy and its status text, then refreshes the status. The policy
// thread publishes each pass through this.
void publish_policy(const AppHandle& app, clip_guard::ClipPolicy policy, std::string status_text,
                    Shared& state = shared());

// Builds the status object from the published state, stores it for `clipguard_status` and
// emits "clipguard-status" to all windows. A given last action replaces the stored one.
void refresh_status(const AppHandle& app, const std::optional<json>& last_action = std::nullopt,
                    Shared& state = shared());

// Records in the status why the last clipboard text went unscanned (absent: it was scanned);
// publishes only when that changes.
void note_unscanned(const AppHandle& app, const std::optional<std::string>& reason, Shared& state = shared());

// The status reported before anything was published.
json unpublished_status();

// The page's answer for a waiting scan: its first MAX_FINDINGS findings, or absent for none.
// An id that no scan waits for (answered already, or given up) is dropped.
void answer_scan(Shared& state, uint64_t id, const std::optional<std::vector<FindingIn>>& findings);

// The guard thread's state between polls.
struct Loop {
  clip_guard::Guard guard{clip_guard::ClipPolicy{}};
  clip_guard::ClipPolicy last_seen;
  clip_guard_apps::AppList apps = clip_guard_apps::AppList::builtin({});
};

// One poll: takes up a newly published policy, then runs the guard's tick. Whether the guard
// is on (the guard thread then polls more often).
bool step(Shared& state, Loop& loop, clip_guard::GuardEnv& env);

// How long the scanner waits for the page, and how it asks again about a text left unanswered.
struct ScanTiming {
  milliseconds wait{2000};          // for the page's answer about a short text
  milliseconds wait_per_mib{2000};  // more for each whole mebibyte: the page's scan grows with it
  milliseconds first_retry{2000};   // the pause after the first unanswered request; it doubles
  int max_requests = 4;             // requests per text

  // The wait for the answer about a text of this many bytes; at most the wait for the longest
  // text the page scans (34 seconds by default).
  milliseconds answer_wait(size_t bytes) const;
};

// The clipboard's change count, which the scanner watches while it waits: a new copy ends the
// wait, since the guard scans the new text instead.
using ChangeCount = std::function<int64_t()>;

// The page's detection engine as the guard's scanner. A text that gets no answer is asked
// about again only a few times, each after a longer pause; once the last request goes
// unanswered the scanner reports the text as unanswered (`clip_guard::UNANSWERED_ID`), which
// clear mode acts on. A text longer than the cap is never sent and is reported as too large
// (`clip_guard::TOO_LARGE_ID`). A page that wires its half of the guard afterwards (it was still
// loading, or reloaded) is asked again at once, with a fresh allowance. The status says why the
// last text went unscanned.
class WebviewScanner : public clip_guard::Scanner {
 public:
  explicit WebviewScanner(AppHandle app, Shared& state = shared(), ScanTiming timing = {},
                          ChangeCount change_count = nullptr);
  ScanReply scan(const std::string& text) override;

 private:
  enum class Waited { Answered, TimedOut, Superseded };
  std::pair<Waited, ScanReply> ask_page(const std::string& text);
  Waited await_answer(std::future<ScanReply>& reply, milliseconds wait) const;
  ScanReply gave_up();

  struct Unanswered {
    size_t text_key = 0;
    uint64_t page_wirings = 0;  // a page wired since gets the text again at once
    int requests = 0;
    std::chrono::steady_clock::time_point next_request;
  };
  AppHandle app_;
  Shared& state_;
  ScanTiming timing_;
  ChangeCount change_count_;
  std::optional<Unanswered> unanswered_;  // the last text, while the page has not answered it
};

// Alerts to `post_alert`; notifications to the desktop and, as "clipguard-notice", to the page.
class HostSink : public clip_guard::Sink {
 public:
  using Notifier = std::function<void(const std::string& title, const std::string& body)>;
  explicit HostSink(AppHandle app, Notifier notifier);
  void alert(const json& record) override;
  void notify(const std::string& title, const std::string& body) override;

 private:
  AppHandle app_;
  Notifier notifier_;
};

class SystemClock : public clip_guard::Clock {
 public:
  // Milliseconds since the Unix epoch; 0 when the clock reads earlier.
  uint64_t now_ms() override;
};

// The tenant-keyed content hash of the text, under the key of the install token at this moment
// ("h2:nokey" without one), so that an enrolment counts from the next alert on.
std::string hash(const std::string& text);

// Who reports an alert and where it goes, read afresh for each alert.
struct AlertContext {
  admin_config::Admin admin;
  json effective;  // the effective configuration
  std::string user;
  std::string host;
  std::optional<content_hash::Key> tenant_key;
  std::string host_dir;  // holds the recorded console

  static AlertContext current();
};

// One alert: adds the reporting identity to the record, records its action as the status's last
// action when asked to, appends it to the decision log, and posts it to the console from a
// thread of its own.
void post_alert(const AppHandle& app, const json& record, bool record_action);
void post_alert(const AppHandle& app, json record, bool record_action, const AlertContext& context, Shared& state);

// The record with user, device, platform, tenant, actor and appVersion set (an object only).
json with_identity(json record, const AlertContext& context);

// Posts the record to the console's "/api/alerts"; the standard-error line for a refusal or a
// failed delivery, nothing once any answer came.
std::optional<std::string> deliver(const AlertContext& context, const json& record);

// ---- The policy thread ----

// What the policy thread keeps from pass to pass.
struct PolicyState {
  std::string host_dir;                         // computed once
  std::optional<json> saved;                    // the saved copy, read once per run
  std::optional<json> previous;                 // the last policy adopted in this run
  std::optional<clip_guard_hwm::Mark> carried;  // the last rollback mark
  bool fetch = false;                           // the first pass reads only local sources
};

// Where alert records go (post_alert without recording a last action, in the host).
using AlertPost = std::function<void(const json& record)>;

// One pass: decides, saves a freshly taken console policy, reports each new refusal reason,
// and publishes the policy and its status text. The wait before the next pass: none after the
// first, local pass, else the timing's (shorter after a failed fetch).
milliseconds policy_pass(const AppHandle& app, const clip_guard_policy::Sources& sources, PolicyState& pass_state,
                         const PolicyTiming& timing, const AlertPost& post, Shared& state = shared());

// Runs passes until the process ends.
[[noreturn]] void policy_thread(const AppHandle& app, PolicySetup setup);

// The alert record of a refused policy: the reason, and the mode of the policy kept in force.
json tamper_record(const std::string& reason, const std::string& kept, uint64_t now_ms);

// Posts the refused-policy alert of a reason not reported before in this process.
void tamper_alert(const std::string& reason, const std::string& kept, const AlertPost& post, Shared& state = shared());
void tamper_alert(const AppHandle& app, const std::string& reason, const std::string& kept);

// ---- The commands ----

// The status last published; each call also counts a page that has wired its half of the guard.
Result<json> clipguard_status();
// The page's answer for a waiting scan (`answer_scan` on the process's shared state).
Result<json> clipguard_result(uint64_t id, const std::optional<std::vector<FindingIn>>& findings);

}  // namespace clip_guard_run
