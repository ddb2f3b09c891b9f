#pragma once
// Which management console may receive this device's install token, and the record of that
// decision on disk. An administrator's console always wins; otherwise the console recorded
// by an enrolment in the application decides. The user configuration's serverUrl only seeds
// the record once, on first use by an enrolled device: the user configuration and the page's
// storage can be written by any program of the user, the agent included, so neither may
// redirect the install token.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "http_client.h"
#include "platform.h"
#include "result.h"

namespace console_binding {

// Every host-side console call ends after this long in total.
constexpr std::chrono::milliseconds CONSOLE_TIMEOUT{4000};

// The host's data directory, HOME followed by "/.local/share/Zelvor Host" (HOME empty when
// unset). It holds the recorded console "console.json" and the clipboard guard's last
// verified policy. Not created here.
std::string host_dir(const platform::EnvReader& env = platform::process_env);

// Who recorded the console: an enrolment in the application, or the first use of a console
// named in the user configuration by an already enrolled device.
enum class Source { Enrolment, Migration };

// The recorded console of "console.json" in `dir`: nothing when no such file exists, else
// the recorded origin, or a refusal text ending "— re-enrol to record it again" when the
// file exists but cannot be read or parsed, has no origin, or holds anything but a bare
// console origin. A file that exists but cannot be read counts as broken, never as absent:
// otherwise any program of the user could clear the binding and have the next first use
// move the install token to another console.
Result<std::optional<std::string>> read_binding(const std::string& dir);

// Records `origin` (a console origin) with its source and the current time, creating `dir`
// as needed; written whole, owner-only. Failure: the operating-system error text.
Result<void> write_binding(const std::string& dir, const std::string& origin, Source source);

// Records the console of an enrolment: when the provision's "installToken" is a non-empty
// string, its "serverUrl" must pass the origin rule and replaces whatever was recorded.
// Without an install token nothing happens. Failure: "the provision has no serverUrl",
// "enrolment refused: <reason>", or the error of the write.
Result<void> record_enrolment(const std::string& dir, const nlohmann::json& provision);

// The console that may receive the install token, and a sentence for the user about a
// console that was refused or ignored.
struct Resolved {
  std::optional<std::string> console;
  std::optional<std::string> warning;
  bool operator==(const Resolved&) const = default;
};

// Chooses the console of all credentialed console traffic from the effective configuration
// `config` (only its "serverUrl" and "installToken") and the administrator's console. May
// record a first-use migration, and writes the administrator's override warning to
// standard error. Never fails: any trouble is no console and a warning.
Resolved resolve(const std::string& dir, const nlohmann::json& config, const admin_config::Admin& admin);

// The recorded console, but only when an enrolment in the application recorded it.
std::optional<std::string> enrolled_console(const std::string& dir);

// The host's own console request and the agent-start check.

// A header value that names the user or the device: the UTF-8 bytes with every byte other than
// ASCII letters, digits and "-._~" written as "%" and two upper-case hexadecimal digits, so it
// is always printable ASCII ("a b/c" → "a%20b%2Fc").
std::string header_value(std::string_view text);

// The two headers that name the user and the device on a credentialed policy request:
// "X-Zelvor-User" then "X-Zelvor-Device", their values encoded by header_value.
http_client::Headers identity_headers(const std::string& login_name, const std::string& host_name);

// The host's blocking console GET: "X-Install-Token" (sent even when empty) and then the extra
// headers in order, 4 seconds in total, no redirect followed. The reply body parsed as JSON, or
// an error text: the client's text, "console answered <status>" for a status outside 2xx, or a
// text saying the reply could not be read or is not JSON.
Result<nlohmann::json> real_fetch(const std::string& url, const std::string& install_token,
                                  const http_client::Headers& extra_headers);

// The signature of real_fetch; the agent-start check takes one, so a test can answer without a
// network.
using ConsoleFetch =
    std::function<Result<nlohmann::json>(const std::string&, const std::string&, const http_client::Headers&)>;

// Whether an agent tool may start, and a sentence for the user from the console decision.
struct Verdict {
  std::optional<std::string> warning;
  bool allowed = false;
  bool operator==(const Verdict&) const = default;
};

// The agent-start check for "codex" and "copilot" (never asked for "claude"). An unenrolled
// device may start every tool. An enrolled one asks its console (resolve) for the policy with
// `fetch` and the identity headers: the tool may start unless the policy's "allowedTools" is a
// list without it. When the console cannot be asked (none but a warning, an error, a status
// outside 2xx, a reply that is not JSON), the configuration's cached "allowedTools" decides,
// and no cached list refuses. A device with a token but no console anywhere may start. Blocks
// for as long as `fetch` takes; never fails.
Verdict policy_allows(const nlohmann::json& config, const std::string& host_dir, const admin_config::Admin& admin,
                      const std::string& tool, const std::string& login_name, const std::string& host_name,
                      const ConsoleFetch& fetch);

}  // namespace console_binding
