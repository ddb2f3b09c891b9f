#pragma once
// Where the user's configuration lives, who and where the host runs, and where each agent
// tool is installed. Nothing is cached: every call reads the environment and the file system
// again, so a change made by hand takes effect at the next call.
//
// Each helper takes the environment as a parameter (a test passes a fake); the default is the
// real process environment.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// One environment variable: its value when it is present and valid Unicode (UTF-8), else
// nothing. A variable whose value is not Unicode counts as unset everywhere.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> process_env(const std::string& name);

// The value of HOME, or the empty text when it is unset or not Unicode.
std::string home(const EnvReader& env = process_env);

// The per-user configuration directory: HOME followed by "/.zelvor" ("/.zelvor" without HOME).
std::string config_dir(const EnvReader& env = process_env);

// The configuration directory of earlier versions, "~/.belmot", still read from.
std::string legacy_config_dir(const EnvReader& env = process_env);

// Where to read the per-user file `name` from: the configuration directory when the file
// exists there, else the legacy directory "~/.belmot" when it exists there, else the first.
std::string config_read_path(const std::string& name, const EnvReader& env = process_env);

// The host name as the "hostname" program prints it, trimmed; "unknown" when the program
// cannot run, hangs past its time-out or prints nothing. `program` is its absolute path (the
// system's own "hostname" by default).
std::string hostname();
std::string hostname(const std::optional<std::string>& program);

// The login name from USER, then USERNAME, then LOGNAME: the first that is set decides, and
// an empty value gives "unknown", as does none being set.
std::string username(const EnvReader& env = process_env);

// The path of an agent tool's program ("claude", "codex", "copilot"): its override variable
// (Zelvor_CLAUDE, Zelvor_CODEX, Zelvor_COPILOT) when it names an existing path, else the
// tool's known install places, else each PATH directory; nothing when none exists. Only
// existence is tested. A name other than the three uses claude's variable and places.
std::optional<std::string> find_tool(const std::string& tool, const EnvReader& env = process_env);

}  // namespace platform
