#include "ai_tools.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "json_text.h"
#include "utf8.h"

namespace ai_tools {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds SW_VERS_TIMEOUT{10'000};
// A session tree is searched through this many newest entries per level, among this many
// entries of a listing, so a deep or crowded tree costs a bounded number of reads.
constexpr size_t NEWEST_LOOKED_AT = 8;
constexpr size_t ENTRIES_PER_LISTING = 2'000;
constexpr int64_t HOUR = 3'600;
constexpr size_t MAX_SENSITIVE_NAMES = 50;

constexpr std::array<std::string_view, 13> CREDENTIAL_NAMES{
    "id_rsa",      "id_dsa",       "id_ecdsa",        "id_ed25519",       ".netrc",
    ".npmrc",      ".pypirc",      "credentials",     "credentials.json", "service-account.json",
    "secrets.yml", "secrets.yaml", ".git-credentials"};
constexpr std::array<std::string_view, 5> CREDENTIAL_ENDINGS{".pem", ".key", ".pfx", ".p12", "-key.json"};

struct CliTool {
  std::string_view label;
  std::vector<std::string> places;  // "~" is the home directory
};

std::vector<CliTool> place_tools(std::string_view os) {
  if (os == "darwin") {
    return {{"ollama CLI", {"~/.ollama", "/opt/homebrew/bin/ollama", "/usr/local/bin/ollama"}},
            {"aider", {"~/.local/bin/aider", "/opt/homebrew/bin/aider", "/usr/local/bin/aider"}}};
  }
  return {{"ollama CLI", {"~/.ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"}},
          {"aider", {"~/.local/bin/aider", "/usr/local/bin/aider", "/usr/bin/aider"}}};
}

std::string platform_name(std::string_view os) {
  if (os == "darwin") return "macos";
  if (os == "win32") return "windows";
  return std::string(os);
}

// The value of `key` in an os-release text: KEY=value, the value possibly quoted.
std::string os_release_value(std::string_view text, std::string_view key) {
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = utf8::trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

struct Dated {
  std::string path;
  bool directory;
  int64_t mtime;
};

bool is_credential_name(std::string_view name) {
  if (name == ".env" || name.starts_with(".env.")) return true;
  if (std::ranges::any_of(CREDENTIAL_ENDINGS, [&](std::string_view end) { return name.ends_with(end); })) return true;
  return std::ranges::find(CREDENTIAL_NAMES, name) != CREDENTIAL_NAMES.end();
}

}  // namespace

std::string os_version(const machine::View& view) {
  if (view.os == "darwin") {
    const auto printed = view.run("sw_vers", {"-productVersion"}, SW_VERS_TIMEOUT);
    return printed ? utf8::trim(*printed) : "";
  }
  const auto release = view.read_file("/etc/os-release", file_reader::CONFIG_CAP);
  return release ? os_release_value(*release, "VERSION_ID") : "";
}

json device_ai_tools(const machine::View& view, const std::vector<std::string>& apps, const ToolFinder& find_tool) {
  json tools = json::array();
  for (const std::string& app : apps) tools.push_back(app);
  for (const char* agent : {"claude", "codex", "copilot"}) {
    if (find_tool(agent)) tools.push_back(std::string(agent) + " CLI");
  }
  for (const CliTool& tool : place_tools(view.os)) {
    const bool found = std::ranges::any_of(tool.places, [&](const std::string& place) {
      return machine::exists(view, place.starts_with("~/") ? view.home + place.substr(1) : place);
    });
    if (found) tools.push_back(std::string(tool.label));
  }
  return {{"os", platform_name(view.os)}, {"osVersion", os_version(view)}, {"tools", std::move(tools)}};
}

json device_ai_shadow(const std::vector<std::string>& apps, const json& browsers) {
  json extensions = json::array();
  if (browsers.is_array()) {
    for (const json& browser : browsers) {
      const std::string* name = json_text::string_member(browser, "browser");
      const json* list = json_text::member(browser, "extensions");
      if (list == nullptr || !list->is_array()) continue;
      for (const json& extension : *list) {
        const json* ai = json_text::member(extension, "ai");
        if (ai == nullptr || *ai != true) continue;
        extensions.push_back({{"aiId", json_text::member_or_null(extension, "aiId")},
                              {"broad", json_text::member_or_null(extension, "broad")},
                              {"browser", name ? *name : ""},
                              {"id", json_text::member_or_null(extension, "id")},
                              {"name", json_text::member_or_null(extension, "name")}});
      }
    }
  }
  return {{"apps", apps}, {"extensions", std::move(extensions)}};
}

int64_t newest_mtime(const machine::View& view, const std::string& dir, int depth) {
  std::unique_ptr<machine::DirListing> listing = view.list_dir(dir);
  if (!listing) return 0;
  std::vector<Dated> entries;
  for (size_t taken = 0; taken < ENTRIES_PER_LISTING; ++taken) {
    const machine::DirStep step = listing->next();
    if (step.kind != machine::DirStep::Kind::Entry) break;
    const std::string path = dir + "/" + step.entry.name;
    const auto info = view.stat(path, machine::Links::NoFollow);
    if (!info || !info->mtime) continue;
    entries.push_back({path, info->kind == machine::PathKind::Directory, *info->mtime});
  }
  std::ranges::stable_sort(entries, std::ranges::greater{}, &Dated::mtime);
  if (entries.size() > NEWEST_LOOKED_AT) entries.resize(NEWEST_LOOKED_AT);
  int64_t newest = 0;
  for (const Dated& entry : entries) {
    if (!entry.directory)
      newest = std::max(newest, entry.mtime);
    else if (depth >= 2)
      newest = std::max(newest, newest_mtime(view, entry.path, depth - 1));
  }
  return newest;
}

json device_agent_activity(const machine::View& view) {
  const auto tool_home = [&](const char* variable, const char* fallback) {
    const auto set = view.env(variable);
    return set && !set->empty() ? *set : view.home + fallback;
  };
  const std::array<std::tuple<const char*, std::string, int>, 5> hosts{{
      {"claude-code", view.home + "/.claude/projects", 2},
      {"codex", tool_home("CODEX_HOME", "/.codex") + "/sessions", 4},
      {"gemini", view.home + "/.gemini/tmp", 3},
      {"cursor", view.home + "/.cursor/chats", 3},
      {"copilot", tool_home("COPILOT_HOME", "/.copilot") + "/session-state", 2},
  }};
  json activity = json::array();
  for (const auto& [host, dir, depth] : hosts) {
    const int64_t newest = newest_mtime(view, dir, depth);
    if (newest != 0) activity.push_back({{"host", host}, {"lastActiveEpoch", newest - newest % HOUR}});
  }
  return {{"activity", std::move(activity)}};
}

json dir_sensitive(const machine::View& view, const std::string& path) {
  const std::string dir = utf8::trim(path).empty() ? view.home : path;
  json sensitive = json::array();
  for (const machine::DirEntry& entry :
       machine::list_all(view.list_dir, dir).value_or(std::vector<machine::DirEntry>{})) {
    if (sensitive.size() == MAX_SENSITIVE_NAMES) break;
    const std::string name = utf8::lower(utf8::lossy(entry.name));
    if (is_credential_name(name)) sensitive.push_back(name);
  }
  return {{"dir", dir}, {"sensitive", std::move(sensitive)}};
}

}  // namespace ai_tools
