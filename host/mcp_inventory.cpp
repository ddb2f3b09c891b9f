#include "mcp_inventory.h"

#include <algorithm>

#include "json_text.h"
#include "mcp_pkg.h"
#include "utf8.h"

namespace mcp_inventory {

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The command and each string argument, each followed by one space, lower-cased: keywords are
// looked for in it, so " files " only matches a whole argument.
std::string launch_text(const json& declaration) {
  std::string text;
  if (const std::string* command = json_text::string_member(declaration, "command")) text += *command + " ";
  if (const json* args = json_text::member(declaration, "args"); args != nullptr && args->is_array()) {
    for (const json& arg : *args) {
      if (arg.is_string()) text += arg.get_ref<const std::string&>() + " ";
    }
  }
  return utf8::lower(text);
}

bool is_sse(const json& declaration, const char* key) {
  const std::string* value = json_text::string_member(declaration, key);
  return value != nullptr && *value == "sse";
}

std::string transport(const json& declaration) {
  if (!declaration.is_object()) return "stdio";
  const bool remote = declaration.contains("url") || is_sse(declaration, "type") || is_sse(declaration, "transport");
  return remote ? "remote" : "stdio";
}

// Environment-variable names that say the server is handed a credential; values are never read.
bool credential_env(const json& declaration) {
  const json* env = json_text::member(declaration, "env");
  if (env == nullptr || !env->is_object()) return false;
  for (const auto& [name, value] : env->items()) {
    if (has_any(utf8::upper(name), {"TOKEN", "KEY", "SECRET", "PASSWORD", "CREDENTIAL"})) return true;
  }
  return false;
}

json caps(const json& declaration, const std::string& text, bool remote) {
  return {
      {"cred",
       has_any(text, {"github", "gitlab", "slack", "aws", "gdrive", "google-drive", "notion", "stripe", "jira"}) ||
           credential_env(declaration)},
      {"fs", has_any(text, {"filesystem", "server-files", " files "})},
      {"net", remote || has_any(text, {"fetch", "brave-search", "puppeteer", "playwright", "firecrawl", "http"})},
  };
}

std::optional<std::string_view> risk(const std::string& text) {
  if (has_any(text, {"curl", "wget"}) && has_any(text, {"| sh", "|sh", "| bash", "|bash"})) return kPipeToShellRisk;
  if (has_any(text, {"bash -c", "sh -c", "eval "})) return kInlineShellRisk;
  return std::nullopt;
}

// The agent file at home + suffix, parsed; nothing when it cannot be read or parsed.
std::optional<json> agent_file(const std::string& home, const file_reader::FileReader& read_file,
                               const std::string& suffix, file_reader::Cap cap) {
  const file_reader::ReadResult text = read_file(home + suffix, cap);
  return text ? json_text::parse(*text) : std::nullopt;
}

const json* object_member(const json& value, const char* key) {
  const json* found = json_text::member(value, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

}  // namespace

void mcp_collect(const json& servers, std::string_view scope, json& out, std::set<std::string>& seen, const json& cache,
                 double now) {
  if (!servers.is_object()) return;
  for (const auto& [name, declaration] : servers.items()) {  // std::map-backed: ascending key order
    if (name.empty()) continue;
    if (!seen.insert(std::string(scope) + ":" + name).second) continue;
    const std::string kind = transport(declaration);
    const std::string text = launch_text(declaration);
    json record = {
        {"caps", caps(declaration, text, kind == "remote")},
        {"name", name},
        {"pkg", mcp_pkg::pkg_for(declaration, cache, now)},
        {"scope", scope},
        {"transport", kind},
    };
    if (auto sentence = risk(text)) record["risk"] = *sentence;
    out.push_back(std::move(record));
  }
}

void for_each_server_object(const std::string& home, const file_reader::FileReader& read_file,
                            const std::function<void(const json& servers, std::string_view scope)>& visit) {
  if (std::optional<json> claude = agent_file(home, read_file, "/.claude.json", file_reader::AGENT_STATE_CAP)) {
    if (const json* global = object_member(*claude, "mcpServers")) visit(*global, "claude");
    if (const json* projects = object_member(*claude, "projects")) {
      for (const auto& [path, project] : projects->items()) {  // ascending key order
        if (const json* own = object_member(project, "mcpServers")) visit(*own, "claude");
      }
    }
  }
  if (std::optional<json> cursor = agent_file(home, read_file, "/.cursor/mcp.json", file_reader::CONFIG_CAP)) {
    if (const json* declared = object_member(*cursor, "mcpServers")) visit(*declared, "cursor");
  }
}

json servers(const MachineView& view) {
  const double now = epoch_ms(view.clock());
  const json cache = mcp_pkg::read_cache(view.home, view.read_file);
  json out = json::array();
  std::set<std::string> seen;
  for_each_server_object(view.home.value_or(""), view.read_file, [&](const json& servers, std::string_view scope) {
    mcp_collect(servers, scope, out, seen, cache, now);
  });
  return {{"servers", std::move(out)}};
}

double epoch_ms(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

}  // namespace mcp_inventory
