#include "ai_assets.h"

#include <system_error>
#include <thread>

#include "ai_keys.h"
#include "json_text.h"
#include "utf8.h"

namespace ai_assets {

namespace {

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string strip_every(std::string value, char quote) {
  const size_t first = value.find_first_not_of(quote);
  if (first == std::string::npos) return {};
  const size_t last = value.find_last_not_of(quote);
  return value.substr(first, last - first + 1);
}

json or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

json provider(std::string_view agent, const std::optional<std::string>& model, std::string provider,
              std::string_view source) {
  return {{"agent", agent}, {"model", or_null(model)}, {"provider", std::move(provider)}, {"source", source}};
}

void add_entries(json& out, const machine::View& view, const std::string& dir, std::string_view runtime,
                 bool directories_only) {
  const auto entries = machine::list_all(view.list_dir, dir);
  if (!entries) return;
  for (const machine::DirEntry& entry : *entries) {
    if (!utf8::valid(entry.name)) continue;
    if (directories_only && entry.kind != machine::EntryKind::Directory &&
        (entry.kind != machine::EntryKind::Symlink ||
         view.path_kind(dir + "/" + entry.name) != machine::PathKind::Directory)) {
      continue;
    }
    out.push_back({{"name", entry.name}, {"runtime", runtime}});
  }
}

// The model name scan on a worker thread of its own, over its own copy of the view; nothing
// when the scan failed. When no thread can be made the scan runs here instead.
class ScanWorker {
 public:
  ScanWorker(machine::View view, local_model_names::TagFetcher fetch) {
    auto body = [this, view = std::move(view), fetch = std::move(fetch)] {
      try {
        result_ = local_model_names::collect(view, fetch);
      } catch (...) {
        result_.reset();
      }
    };
    try {
      thread_ = std::thread(body);
    } catch (const std::system_error&) {
      body();
    }
  }
  ~ScanWorker() {
    if (thread_.joinable()) thread_.join();
  }
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  std::optional<local_model_names::ModelSafety> join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::optional<local_model_names::ModelSafety> result_;
  std::thread thread_;
};

json summary(const ai_runtime::LocalAiReport& runtimes, const std::optional<local_model_names::ModelSafety>& safety) {
  const auto network = std::ranges::count_if(runtimes.running, [](const auto& r) { return r.listening == "network"; });
  json out = {
      {"installedLocalRuntimes", runtimes.installed.size()},
      {"localModelsSafetyRemovedByName", safety ? safety->count : 0},
      {"networkLocalRuntimes", network},
      {"runningLocalRuntimes", runtimes.running.size()},
  };
  if (runtimes.agent_connectors)
    out["agentConnectors"] = json_text::member_or_null(*runtimes.agent_connectors, "count");
  return out;
}

template <class Record>
json list_of(const std::vector<Record>& records) {
  json out = json::array();
  for (const Record& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace

std::optional<std::string> cfg_val(std::string_view text, std::string_view key, char separator) {
  for (std::string_view raw : text_lines(text)) {
    const std::string line = utf8::trim(raw);
    if (!line.starts_with(key)) continue;
    const std::string rest = utf8::trim(std::string_view(line).substr(key.size()));
    if (rest.empty() || rest.front() != separator) continue;
    std::string value = utf8::trim(std::string_view(rest).substr(1));
    value = utf8::trim(strip_every(strip_every(std::move(value), '"'), '\''));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

json providers(const machine::View& view) {
  json out = json::array();
  if (const auto text = view.read_file(view.home + "/.claude/settings.json", file_reader::CONFIG_CAP)) {
    if (const auto settings = json_text::parse(*text)) {
      const std::string* model = json_text::string_member(*settings, "model");
      out.push_back(provider("claude", model ? std::optional(*model) : std::nullopt, "Anthropic", "settings.json"));
    }
  }
  if (const auto text = view.read_file(view.home + "/.codex/config.toml", file_reader::CONFIG_CAP)) {
    out.push_back(provider("codex", cfg_val(*text, "model", '='),
                           cfg_val(*text, "model_provider", '=').value_or("OpenAI"), "config.toml"));
  }
  if (const auto text = view.read_file(view.home + "/.aider.conf.yml", file_reader::CONFIG_CAP)) {
    out.push_back(provider("aider", cfg_val(*text, "model", ':'), "Aider", "aider.conf.yml"));
  }
  return out;
}

json local_models(const machine::View& view) {
  json out = json::array();
  add_entries(
      out, view,
      view.home + "/.ollama/models/manifests/" + std::string(local_model_names::OLLAMA_REGISTRY_DIR) + "/library",
      "ollama", false);
  add_entries(out, view, view.home + "/.lmstudio/models", "lmstudio", true);
  add_entries(out, view, view.home + "/.cache/lm-studio/models", "lmstudio", true);
  return out;
}

json keys_at_rest(const machine::View& view, const Hasher& hash) {
  json out = json::array();
  for (const ai_keys::KeyFinding& finding : ai_keys::scan_keys_at_rest(view, hash))
    out.push_back(ai_keys::to_json(finding));
  return out;
}

json report(const Sources& sources) {
  const machine::View& view = sources.view;
  json reply = {{"providers", providers(view)}, {"localModels", local_models(view)}};
  ScanWorker scan(view, sources.fetch_tags);
  const Hasher hash = [&key = sources.tenant_key](std::string_view text) {
    return content_hash::hash_with_key(key, text);
  };
  reply["apiKeysAtRest"] = sources.keys_at_rest ? sources.keys_at_rest(view, hash) : json::array();
  const ai_runtime::LocalAiReport runtimes = ai_runtime::collect(view, sources.windows);
  const std::optional<local_model_names::ModelSafety> safety = scan.join();

  reply["localRuntimes"] = list_of(runtimes.running);
  reply["localRuntimesInstalled"] = list_of(runtimes.installed);
  reply["localMcpListeners"] = list_of(runtimes.listeners);
  reply["runtimeProbe"] = runtimes.probe;
  if (safety) reply["localModelSafety"] = local_model_names::to_json(*safety);
  if (runtimes.windows_ai) reply["windowsAi"] = *runtimes.windows_ai;
  if (runtimes.agent_connectors) reply["agentConnectors"] = *runtimes.agent_connectors;
  reply["summary"] = summary(runtimes, safety);
  return reply;
}

}  // namespace ai_assets
