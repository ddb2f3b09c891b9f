#pragma once
// The clipboard guard's decision core: per pasteboard change and front application, whether to
// scan the clipboard text and whether to alert, coach or clear, and the alert record and texts
// that leave the guard. It reaches the clipboard, the front application, the clock, the page's
// detection engine, the alert channel and the content hashes only through the interfaces below,
// so the whole logic runs with fakes. No function here puts the clipboard text into a record,
// a notice or a log line.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace clip_guard {

using json = nlohmann::json;

// One finding of a clipboard scan.
struct Finding {
  std::string detector_id;  // the rule's id as the page's detection engine names it
  std::string risk_level;   // "Low", "Medium", "High", "Critical"; any other text ranks lowest
  uint64_t threat_id = 0;   // the rule's threat catalogue id
  bool operator==(const Finding&) const = default;
};

// Detector ids that stand, alone, for a text the scanner could not check: one longer than it
// scans, and one the page left unanswered until the scanner gave up asking. The guard acts on
// them whatever the policy's scope, since a scope says which findings matter and none could be
// looked for. It acts on the unanswered one in clear mode only, where a text must not pass
// unchecked; the other modes wait for the page as they always did.
inline constexpr std::string_view TOO_LARGE_ID = "clipboard-too-large";
inline constexpr std::string_view UNANSWERED_ID = "clipboard-unanswered";

// The finding that carries one of those ids: ranked "High", with no threat of the catalogue (0).
Finding unchecked(std::string_view id);

// What the guard does with sensitive text; the numbers are the policy's own.
enum class Mode { Off = 0, Alert = 1, Coach = 2, Clear = 3 };

// "off", "alert", "coach" or "clear".
std::string_view mode_name(Mode mode);

// The text with its ASCII letters lower-cased and every other byte kept: application and
// detector ids compare this way.
std::string ascii_lower(std::string_view text);

// The cleaned id set of a policy member: only a JSON array counts, of it only strings; each is
// trimmed of Unicode white space, lower-cased in its ASCII letters, and dropped when empty or
// longer than 256 bytes.
std::set<std::string> id_set(const json& member);

// The clipboard policy in force. A default-constructed policy is the default one: both sets
// empty, the default detector scope, mode off.
struct ClipPolicy {
  std::set<std::string> approved_apps;             // may receive sensitive text
  std::set<std::string> ai_apps;                   // AI applications beyond the built-in list
  std::optional<std::set<std::string>> detectors;  // absent: the default scope
  Mode mode = Mode::Off;

  // The policy of a console policy document's member "clipboardGuard"; malformed parts fall
  // back to their defaults.
  static ClipPolicy from_policy(const json& document);

  // Whether findings of the detector are in scope.
  bool wants(std::string_view detector_id) const;

  // Sets compare as sets, and an absent detector set equals only an absent one.
  bool operator==(const ClipPolicy&) const = default;
};

// The pasteboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A counter that changes whenever the clipboard's content changes.
  virtual int64_t change_count() = 0;
  // The clipboard's text; absent when it holds none (a file list counts as none). The bytes
  // may be ill-formed UTF-8: the guard repairs them.
  virtual std::optional<std::string> read_text() = 0;
  // Replaces the clipboard's content with the text. Gives the change count that this write
  // produced when the clipboard now holds exactly that text, absent when the write failed. The
  // count comes from the write itself, because reading it afterwards could pick up a copy the
  // user made in between, which would then pass as the guard's own.
  virtual std::optional<int64_t> write_text(const std::string& text) = 0;
};

// The application in front.
class Frontmost {
 public:
  virtual ~Frontmost() = default;
  // Its identifier (bundle identifier, or window class on X11); absent when there is none.
  virtual std::optional<std::string> frontmost() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual uint64_t now_ms() = 0;
};

// The page's detection engine.
class Scanner {
 public:
  virtual ~Scanner() = default;
  // The findings over the text; an empty list when nothing was found, absent when there was no
  // answer. May block (the page has two seconds to answer).
  virtual std::optional<std::vector<Finding>> scan(const std::string& text) = 0;
};

// Where alerts and user notifications go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void alert(const json& record) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Which applications are AI applications, and their names for the user.
class AiApps {
 public:
  virtual ~AiApps() = default;
  virtual bool is_ai(const std::string& id) const = 0;
  virtual std::string display_name(const std::string& id) const = 0;
};

// Text to content hash text.
using HashFunction = std::function<std::string(const std::string& text)>;

// The guard's view of the world for one poll.
struct GuardEnv {
  Clipboard& clipboard;
  Frontmost& frontmost;
  Clock& clock;
  Scanner& scanner;
  Sink& sink;
  HashFunction hash;          // in the host: the tenant-keyed content hash
  HashFunction process_hash;  // in the host: the process-keyed content hash
};

// The result of one poll.
struct TickOutcome {
  enum class Kind { Off, Unchanged, OwnWrite, NoApp, NotAi, Approved, NoText, ScanUnavailable, Clean, Acted };
  // What an acting poll did.
  struct Acted {
    std::string action;     // "alerted", "coached", "cleared" or "clear-failed"
    bool alerted = false;   // an alert record went to the sink in this poll
    bool notified = false;  // a notification went to the sink in this poll
    std::string trigger;    // "app-activation" or "clipboard-change"
    bool operator==(const Acted&) const = default;
  };
  Kind kind = Kind::Off;
  std::optional<Acted> acted;  // present exactly when kind is Acted
  bool operator==(const TickOutcome&) const = default;
};

// The scan of one clipboard change, kept until the count moves on.
struct Scanned {
  std::vector<Finding> findings;  // as the scanner returned them, before the policy's scope
  std::string content_hash;
  int64_t change_count = 0;
  uint64_t text_hash = 0;  // the guard's own hash of the text, for duplicate suppression
};

// The guard's state between polls; owned by the guard thread alone.
class Guard {
 public:
  explicit Guard(ClipPolicy policy);

  // Installs the policy; a different one drops the cached scan.
  void set_policy(ClipPolicy policy);
  const ClipPolicy& policy() const { return policy_; }

  // One poll.
  TickOutcome tick(GuardEnv& env, const AiApps& apps);

 private:
  using AlertKey = std::pair<uint64_t, std::string>;  // (text hash, application id)

  uint64_t text_hash(std::string_view text) const;
  // Makes the cached scan the one of this change count, reading and scanning the clipboard
  // when it is not; the outcome that ends the poll when that fails.
  std::optional<TickOutcome::Kind> ensure_scanned(GuardEnv& env, int64_t count);
  // Prunes the alerts older than the window, then whether this key was reported within it.
  bool already_reported(const AlertKey& key, uint64_t now);
  // The mode's action over the findings in scope.
  TickOutcome::Acted act(GuardEnv& env, const AiApps& apps, const std::vector<Finding>& findings,
                         const std::string& app, const std::string& trigger, const Scanned& scanned);

  std::optional<int64_t> last_change_count_;
  std::optional<int64_t> own_clear_count_;
  std::optional<std::string> last_app_;
  std::optional<Scanned> cached_;
  ClipPolicy policy_;
  std::map<AlertKey, uint64_t> recent_alerts_;  // time of the alert, ms since the epoch
  std::string text_hash_key_;                   // random per guard: the text hash is only stable in this process
};

// The console alert record of one clipboard event (keys in sorted order). The findings are
// the kept, sorted and de-duplicated ones; app is the lower-cased identifier, not its name.
json build_alert(const std::vector<Finding>& findings, const std::string& app, Mode mode, const std::string& action,
                 const std::string& trigger, const std::string& content_hash, uint64_t time_ms);

// The phrase naming what was found ("an AWS access key and an email address").
std::string kinds(const std::vector<Finding>& findings);

// The text that replaces the clipboard in clear mode.
std::string notice_text(const std::vector<Finding>& findings, const std::string& display_name);

// Whether the guard replaced the clipboard, for the notification's wording.
enum class Cleared : bool { No, Yes };

// The body of the user notification, for a clipboard left as it was or one that was cleared.
std::string notification_body(const std::vector<Finding>& findings, const std::string& display_name, Cleared cleared);

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC.
std::string iso8601(uint64_t time_ms);

}  // namespace clip_guard
