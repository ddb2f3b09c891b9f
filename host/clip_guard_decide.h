#pragma once
// One pass of the clipboard policy decision: which clipboard policy governs the guard, the
// status text shown for it, the refusals to report as tamper alerts, whether a fresh console
// policy was taken (and is to be saved), and the rollback mark for the next pass. In order of
// precedence: the administrator's object, a fresh console policy that passes the trust and
// rollback rules, the policy adopted earlier in this run, the saved copy, no policy (guard off).
// Reads no file and keeps no state; the caller holds what passes carry between them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clip_guard.h"
#include "clip_guard_hwm.h"

namespace clip_guard_policy {

using json = nlohmann::json;

// What one decision reads.
struct Inputs {
  std::optional<json> admin;                     // the administrator's clipboard object
  std::optional<json> console;                   // this pass's console policy document
  std::optional<std::string> machine_keys;       // the machine key file's text
  std::vector<std::optional<std::string>> pins;  // the pin files' texts, user directory first
  std::string tenant;                            // the device's tenant (empty without one)
  std::optional<json> previous;                  // adopted by an earlier pass of this run
  std::optional<json> saved;                     // the last verified policy of an earlier run
  std::optional<uint64_t> now_ms;                // none: the system clock
  std::optional<clip_guard_hwm::Mark> carried;   // the previous pass's rollback mark
  std::optional<std::string> high_water_mark;    // the machine high-water mark file's text
};

struct Decided {
  std::string status;
  std::vector<std::string> refusals;  // in the order raised; duplicates possible
  std::optional<clip_guard_hwm::Mark> carried;
  clip_guard::ClipPolicy policy;
  std::optional<json> adopted;  // the document the policy came from
  bool changed = false;         // a fresh console policy was adopted
};

// How far ahead of this device's clock an issued-at time may lie, the console's and the
// device's clocks differing a little: a pin mark further ahead is ignored, and a policy dated
// further ahead is refused, since its date would otherwise become a rollback mark that keeps
// every later policy out until that day.
inline constexpr int64_t FUTURE_SLACK_MS = 600'000;

Decided decide_with(const Inputs& inputs);

}  // namespace clip_guard_policy
