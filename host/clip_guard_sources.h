#pragma once
// Where one clipboard policy pass finds its sources, and the saved copy of the last verified
// policy. Each pass reads everything again: the administrator's object (managed preferences,
// else the machine configuration file), the console's policy (on fetching passes), the machine
// key file and high-water mark beside the machine configuration file, the user's pin files
// and the device tenant. Every place is a field of `Sources`, so tests run on a temporary tree.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "clip_guard_decide.h"
#include "clip_guard_hwm.h"
#include "console_binding.h"
#include "platform.h"
#include "result.h"

namespace clip_guard_policy {

using json = nlohmann::json;

// The saved copy's file in the host directory.
inline constexpr const char* SAVED_FILE = "clipboard-guard-policy.json";

// Pin files, the saved copy and the administrator files are small; a longer one counts as
// unreadable rather than be read whole.
inline constexpr size_t FILE_CAP = 1024 * 1024;

struct Sources {
  admin_config::Sources admin = admin_config::system_sources();  // machine file, managed preferences
  platform::EnvReader env = platform::process_env;               // HOME and the user configuration
  console_binding::ConsoleFetch fetch = console_binding::real_fetch;
};

// The file `name` beside the machine configuration file, when the administrator's trust rule
// admits it and it is UTF-8.
std::optional<std::string> machine_file(const Sources& sources, const std::string& name);

// The user's two pin files, "~/.zelvor/policy-pin.json" then "~/.config/zelvor/policy-pin.json".
std::vector<std::string> pin_paths(const platform::EnvReader& env = platform::process_env);

// The texts of the two pin files; each absent when it is not a readable regular UTF-8 file
// within the cap.
std::vector<std::optional<std::string>> pin_texts(const platform::EnvReader& env);

// The administrator's clipboard object: "ClipboardGuard" of the first managed-preference file
// that holds an object there, else "clipboardGuard" of the machine configuration file.
std::optional<json> admin_object(const Sources& sources);

// The saved copy of the last verified policy in the host directory; none when the file is
// missing, unreadable, not JSON or holds no object under "policy".
std::optional<json> load_last(const std::string& host_dir);

// Saves the adopted document as {"policy": document, "v": 1}, owner-only, creating the host
// directory when needed. Failure: the operating-system error text.
Result<void> save_last(const std::string& host_dir, const json& document);

// The console policy of this device's tenant: the document, or why there is none.
Result<json> fetch_policy(const Sources& sources, const std::string& host_dir, const json& effective,
                          const admin_config::Admin& admin, const std::string& tenant);

// One pass: gathers the sources (the console's only when `fetch` is set) and decides. A failed
// fetch adds " (console: <error>)" to the status.
Decided gather_and_decide(const Sources& sources, const std::string& host_dir, bool fetch,
                          const std::optional<json>& previous, const std::optional<json>& saved,
                          const std::optional<clip_guard_hwm::Mark>& carried);

}  // namespace clip_guard_policy
