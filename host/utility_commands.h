#pragma once
// The host's small utility commands (about_info, open_url, native_log, restart_app) and the
// pure pieces they are made of.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"

namespace utility_commands {

using json = nlohmann::json;

inline constexpr const char* APP_VERSION = "1.47.0";

// What "zelvor --version" prints: "zelvor <version>" and a line feed. The updater runs a
// downloaded release this way and expects this line with the version it is signed as.
std::string version_line(std::string_view version);

// The machine as the kernel names it ("x86_64", "aarch64"), or "unknown".
std::string machine_arch();

// The About record: {arch, identifier, platform, signed, version}.
nlohmann::json about_record(const std::string& arch, bool is_signed);

// The macOS code-signature test on `codesign -dvv` standard error: some line begins with
// "Authority=" and the rest of it contains "Developer ID" (both exact, case-sensitive).
bool has_developer_id_authority(std::string_view codesign_stderr);

// This platform's counterpart of the code-signature test: the executable has a detached
// minisign signature beside it ("<executable>.minisig") that verifies under the public key of
// the updater's setting — the key with which releases are signed. False whenever the files
// cannot be read or the signature does not hold.
bool executable_signed(const std::string& executable_path, std::string_view updater_pubkey);

// The link test of open_url: the text begins exactly with "https://" or "http://".
bool is_web_url(std::string_view url);

// ---- The commands ----

// The About record of this executable: its machine and whether its release signature holds.
Result<json> about_info();
// Opens a web link in the user's browser (xdg-open); anything but http and https is refused.
Result<json> open_url(const std::string& url);
// Appends the page's entry to the decision log in the shell's data directory.
Result<json> native_log(const AppHandle& app, const json& entry);
[[noreturn]] void restart_app(const AppHandle& app);

}  // namespace utility_commands
