#pragma once
// The bodies of the bridge's named commands. The dispatcher (module lib) reads each command's
// arguments from the page's argument object, converts them to the kinds below and calls the
// body; a body's value is the reply, its error text the rejection. Bodies never throw.
//
// Each body lives in the module that owns its work; `app_version` and `device_posture` are
// answered by the dispatcher itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "console_http.h"
#include "result.h"
#include "term.h"

// One clipboard finding as the page returns it (all three keys required).
struct FindingIn {
  std::string detector_id;  // "detectorId"
  int64_t threat_id = 0;    // "threatId"
  std::string risk_level;   // "riskLevel"
};

namespace commands {

using json = nlohmann::json;

// Utility commands and the decision log.
Result<json> about_info();
Result<json> native_log(const AppHandle& app, const json& entry);
[[noreturn]] void restart_app(const AppHandle& app);
Result<json> open_url(const std::string& url);
Result<json> check_and_install_update(const AppHandle& app);  // asynchronous

// Enrolment, identity and the console channel.
Result<json> identity();
Result<json> save_provision(const json& config);
Result<json> console_fetch(const console_http::ConsoleRequest& req);  // asynchronous

// The agent session.
Result<json> term_open(const AppHandle& app, Term& term, uint16_t cols, uint16_t rows,
                       const std::optional<std::string>& tool);
Result<json> term_input(Term& term, const std::string& data);
Result<json> term_resize(Term& term, uint16_t cols, uint16_t rows);
Result<json> term_ack(Term& term, uint64_t events);
Result<json> term_kill(const AppHandle& app, Term& term);
Result<json> set_agent_auth(const std::string& method, const std::string& token);
Result<json> open_login_terminal();
// Not a command: the kill-session watcher's thread body, started once by the setup hook.
void kill_session_watcher(AppHandle app);

// The clipboard guard and text recognition.
Result<json> clipguard_status();
Result<json> clipguard_result(uint64_t id, const std::optional<std::vector<FindingIn>>& findings);
Result<json> ocr_capability();
Result<json> ocr_image(const std::string& image, const std::string& mime, bool allow_provider);

// The device inventory.
Result<json> device_ai_tools();
Result<json> device_browsers();
Result<json> device_mcp();
Result<json> device_accounts(const std::optional<std::vector<std::string>>& corporate_domains);
Result<json> device_ai_assets();       // asynchronous
Result<json> device_ai_shadow();
Result<json> device_agent_activity();  // asynchronous
Result<json> os_patch_status();
Result<json> dir_sensitive(const std::string& path);

}  // namespace commands
