#include "enrolment_commands.h"

#include <array>
#include <string_view>

#include "child_process.h"
#include "console_binding.h"
#include "console_origin.h"
#include "json_text.h"
#include "user_config.h"
#include "utf8.h"
#include "utility_commands.h"

using nlohmann::json;

namespace enrolment_commands {
namespace {

constexpr std::array<std::string_view, 5> PROTECTED_KEYS = {"agentToken", "authMethod", "githubToken", "hadSession",
                                                            "openaiToken"};

// The platform this host really runs on; the page and the console read it as reported.
constexpr const char* PLATFORM = "linux";

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

using json_text::member;

// A provision naming a console other than the administrator's is refused before anything is
// written. A provision without a console (a policy refresh) passes.
Result<void> check_against_administrator(const json& config, const admin_config::Admin& admin) {
  if (!admin.server_url) return {};
  const json* url = member(config, "serverUrl");
  if (url == nullptr || !url->is_string()) return {};
  const std::string named = utf8::trim(url->get<std::string>());
  if (named.empty()) return {};
  if (console_origin::normalize_origin(url->get<std::string>()) == *admin.server_url) return {};
  return fail("this device's console is set by your administrator (" + *admin.server_url + "); enrolment with " +
              named + " was refused");
}

}  // namespace

Machine real_machine() {
  return {.env = platform::process_env,
          .sources = admin_config::system_sources(),
          .hostname_program = child_process::system_program("hostname")};
}

bool is_protected_key(const std::string& key) {
  for (const auto protected_key : PROTECTED_KEYS) {
    if (key == protected_key) return true;
  }
  return false;
}

json identity(const Machine& machine) {
  const admin_config::Admin admin = admin_config::admin(machine.sources);
  const json config = admin_config::effective_config(read_config(machine.env), admin);
  const json* tenant = member(config, "tenant");
  const json* token = member(config, "installToken");
  const std::string dir = console_binding::host_dir(machine.env);
  const console_binding::Resolved resolved = console_binding::resolve(dir, config, admin);
  return {
      {"user", platform::username(machine.env)},
      {"device", platform::hostname(machine.hostname_program)},
      {"platform", PLATFORM},
      {"tenant", tenant && tenant->is_string() ? *tenant : json("unprovisioned")},
      {"installToken", token && token->is_string() ? *token : json("")},
      {"appVersion", utility_commands::APP_VERSION},
      {"console", text_or_null(resolved.console)},
      {"consoleWarning", text_or_null(resolved.warning)},
      {"provisionedConsole", text_or_null(admin.server_url)},
      {"enrolledConsole", text_or_null(console_binding::enrolled_console(dir))},
  };
}

Result<void> save_provision(const json& config, const Machine& machine) {
  if (auto allowed = check_against_administrator(config, admin_config::admin(machine.sources)); !allowed) {
    return allowed;
  }
  if (auto recorded = console_binding::record_enrolment(console_binding::host_dir(machine.env), config); !recorded) {
    return recorded;
  }
  json keys = json::object();
  if (config.is_object()) {
    for (const auto& [key, value] : config.items()) {
      if (!is_protected_key(key)) keys[key] = value;
    }
  }
  return write_config_keys(keys, machine.env);
}

Result<json> identity() { return identity(real_machine()); }

Result<json> save_provision(const json& config) {
  TRY(save_provision(config, real_machine()));
  return nullptr;
}

}  // namespace enrolment_commands
