#include "platform.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "child_process.h"
#include "utf8.h"

namespace platform {
namespace {

// The "hostname" program answers at once; a hung one must not freeze the synchronous command
// that asked, so it gets a few seconds and then counts as failed.
constexpr std::chrono::milliseconds HOSTNAME_TIMEOUT{3000};

const std::string UNKNOWN = "unknown";

// "Exists" throughout this module: the path's metadata can be read, links followed.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

struct Tool {
  const char* override_variable;
  std::array<const char*, 2> under_home;  // appended to HOME
  std::array<const char*, 2> fixed;
};

const Tool CLAUDE{"Zelvor_CLAUDE",
                  {"/.local/bin/claude", "/.claude/local/claude"},
                  {"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}};
const Tool CODEX{
    "Zelvor_CODEX", {"/.local/bin/codex", "/.codex/bin/codex"}, {"/opt/homebrew/bin/codex", "/usr/local/bin/codex"}};
const Tool COPILOT{"Zelvor_COPILOT",
                   {"/.local/bin/copilot", "/.npm-global/bin/copilot"},
                   {"/opt/homebrew/bin/copilot", "/usr/local/bin/copilot"}};

const Tool& tool_for(const std::string& name) {
  if (name == "copilot") return COPILOT;
  if (name == "codex") return CODEX;
  return CLAUDE;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

std::string home(const EnvReader& env) { return env("HOME").value_or(""); }

std::string config_dir(const EnvReader& env) { return home(env) + "/.zelvor"; }

std::string legacy_config_dir(const EnvReader& env) { return home(env) + "/.belmot"; }

std::string config_read_path(const std::string& name, const EnvReader& env) {
  std::string first = config_dir(env) + "/" + name;
  if (exists(first)) return first;
  std::string legacy = legacy_config_dir(env) + "/" + name;
  if (exists(legacy)) return legacy;
  return first;
}

std::string hostname() { return hostname(child_process::system_program("hostname")); }

std::string hostname(const std::optional<std::string>& program) {
  if (!program) return UNKNOWN;
  auto finished =
      child_process::run({.program = *program, .args = {}, .timeout = HOSTNAME_TIMEOUT, .capture_stderr = true});
  // The exit status is not looked at: a name printed before a failure is still the name.
  if (!finished || finished->timed_out) return UNKNOWN;
  // Decoded leniently, so the name in the identity record and in the host's pseudonyms is the
  // same text the page receives and hashes.
  std::string name = utf8::trim(utf8::lossy(finished->out));
  return name.empty() ? UNKNOWN : name;
}

std::string username(const EnvReader& env) {
  for (const char* variable : {"USER", "USERNAME", "LOGNAME"}) {
    if (auto value = env(variable)) return value->empty() ? UNKNOWN : *value;
  }
  return UNKNOWN;
}

std::optional<std::string> find_tool(const std::string& tool, const EnvReader& env) {
  const Tool& known = tool_for(tool);
  if (auto chosen = env(known.override_variable); chosen && exists(*chosen)) return chosen;
  const std::string home_dir = home(env);
  for (const char* place : known.under_home) {
    if (std::string path = home_dir + place; exists(path)) return path;
  }
  for (const char* place : known.fixed) {
    if (exists(place)) return std::string(place);
  }
  const std::string search = env("PATH").value_or("");
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    if (end > start) {
      if (std::string path = search.substr(start, end - start) + "/" + tool; exists(path)) return path;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace platform
