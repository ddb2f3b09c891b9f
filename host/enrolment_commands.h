#pragma once
// The bridge commands `identity` and `save_provision`: who and what this device is with the
// host's console decision, and storing a provision from an enrolment or a policy refresh. Both
// run on the main thread and read every source again.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "platform.h"
#include "result.h"

namespace enrolment_commands {

// The machine these commands look at: the environment (HOME, the login variables), the
// administrator's places and the "hostname" program. A test points them at a temporary tree.
struct Machine {
  platform::EnvReader env;
  admin_config::Sources sources;
  std::optional<std::string> hostname_program;
};

// The real machine, looked up afresh.
Machine real_machine();

// Keys of the user configuration that a provision never sets: the agent's credentials and
// its session flag belong to the user and the agent commands, and a console must not be able
// to choose the credentials the agent runs with.
bool is_protected_key(const std::string& key);

// The identity record: exactly the keys "appVersion", "console", "consoleWarning", "device",
// "enrolledConsole", "installToken", "platform", "provisionedConsole", "tenant", "user".
// Never fails; may record a first-use migration of the console.
nlohmann::json identity(const Machine& machine);

// Checks the provision against an administrator's console, records the console of an
// enrolment that carries an install token, then sets the provision's top-level keys (except
// the protected ones) in the user configuration. A refused provision changes no file.
Result<void> save_provision(const nlohmann::json& config, const Machine& machine);

// ---- The commands, on the real machine ----

Result<nlohmann::json> identity();
// Replies null once the provision is stored.
Result<nlohmann::json> save_provision(const nlohmann::json& config);

}  // namespace enrolment_commands
