#include "local_model_names.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "utf8.h"

namespace local_model_names {

namespace {

using Clock = std::chrono::steady_clock;

// The sources in the order the report lists them.
constexpr std::array<std::string_view, 6> SOURCES = {"ollama",  "lmstudio",  "jan",
                                                     "gpt4all", "llama.cpp", "huggingface"};

constexpr std::array<std::string_view, 7> MARKER_WORDS = {"heretic",    "unaligned",   "uncensored", "decensored",
                                                          "jailbroken", "abliterated", "obliterated"};

// GPT4All's maker names its data folder after its web domain.
constexpr std::string_view GPT4ALL_MAKER_DIR = "nomic.ai";

// Where the Linux installer of Ollama keeps the models of the system service (its user's home).
constexpr std::string_view OLLAMA_SERVICE_MODELS = "/usr/share/ollama/.ollama/models";

struct Entry {
  std::string name;       // UTF-8, invalid sequences replaced
  bool dir_like = false;  // a directory or a symbolic link by its own type
};

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }

// A space goes between c and n: "aB", "a1", "A1", "1a", and "AB" before a lower-case letter
// ("HTMLParser" → "HTML Parser").
bool word_break(char c, char n, char after) {
  return (is_ascii_lower(c) && (is_ascii_upper(n) || is_ascii_digit(n))) || (is_ascii_upper(c) && is_ascii_digit(n)) ||
         (is_ascii_digit(c) && is_ascii_letter(n)) || (is_ascii_upper(c) && is_ascii_upper(n) && is_ascii_lower(after));
}

class Scan {
 public:
  explicit Scan(const machine::View& view) : view_(view), deadline_(view.clock() + SCAN_BUDGET) {}

  bool stopped() const { return timed_out_ || total_ >= MAX_TOTAL_READS; }

  // The entries of a directory, hidden ones left out, within the scan's limits. Every read
  // counts toward the total, the one that reports the end included.
  std::vector<Entry> list(const std::string& path) {
    std::vector<Entry> kept;
    if (timed_out_) return kept;
    if (total_ >= MAX_TOTAL_READS) {
      truncated_ = true;
      return kept;
    }
    std::unique_ptr<machine::DirListing> listing = view_.list_dir(path);
    if (!listing) return kept;
    for (;;) {
      if (view_.clock() > deadline_) {
        timed_out_ = true;
        break;
      }
      if (total_ >= MAX_TOTAL_READS) {
        truncated_ = true;
        break;
      }
      const machine::DirStep step = listing->next();
      if (step.kind == machine::DirStep::Kind::Error) break;
      ++total_;
      if (step.kind == machine::DirStep::Kind::End) break;
      if (step.entry.name.starts_with('.')) continue;
      // Only an entry past the first PER_DIRECTORY shows the listing was cut: a directory of
      // exactly that many is whole.
      if (kept.size() == PER_DIRECTORY) {
        truncated_ = true;
        break;
      }
      kept.push_back({utf8::lossy(step.entry.name), step.entry.kind != machine::EntryKind::Other});
    }
    return kept;
  }

  void add(std::string_view source, const std::string& name, bool flagged) {
    if (name.empty() || utf8::utf16_length(name) > NAME_LIMIT) return;
    bool& known = names_[std::string(source)][name];
    known = known || flagged;
  }

  // What remains of the budget for the tag list; nothing (and timed out) below 1 ms.
  std::optional<std::chrono::milliseconds> remaining() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - view_.clock());
    if (left < std::chrono::milliseconds(1)) {
      timed_out_ = true;
      return std::nullopt;
    }
    return std::min(left, TAG_BUDGET_CAP);
  }

  void cut() { truncated_ = true; }

  ModelSafety summarize() const {
    ModelSafety out{.truncated = truncated_, .timed_out = timed_out_};
    for (std::string_view source : SOURCES) {
      const auto found = names_.find(std::string(source));
      if (found == names_.end() || found->second.empty()) continue;
      const size_t flagged = std::ranges::count_if(found->second, [](const auto& entry) { return entry.second; });
      out.sources.push_back({std::string(source), found->second.size(), flagged});
      out.count += flagged;
    }
    return out;
  }

 private:
  const machine::View& view_;
  const Clock::time_point deadline_;
  size_t total_ = 0;
  bool truncated_ = false;
  bool timed_out_ = false;
  std::map<std::string, std::map<std::string, bool>> names_;
};

// Ollama's manifests: host / namespace / model / tag.
void walk_manifests(Scan& scan, const ModelDir& dir) {
  for (const Entry& host : scan.list(dir.path)) {
    if (!host.dir_like) continue;
    for (const Entry& ns : scan.list(join({dir.path, host.name}))) {
      if (!ns.dir_like) continue;
      for (const Entry& model : scan.list(join({dir.path, host.name, ns.name}))) {
        if (!model.dir_like) continue;
        for (const Entry& tag : scan.list(join({dir.path, host.name, ns.name, model.name}))) {
          if (tag.dir_like) continue;
          std::string base;
          if (host.name == OLLAMA_REGISTRY_DIR) {
            base = ns.name == "library" ? model.name : ns.name + "/" + model.name;
          } else {
            base = host.name + "/" + ns.name + "/" + model.name;
          }
          const std::string name = base + ":" + tag.name;
          scan.add(dir.source, name, safety_removed_by_name(name));
        }
      }
    }
  }
}

// publisher / model directories; a model is flagged by its name or by a file's name in it.
void walk_publisher_model(Scan& scan, const ModelDir& dir) {
  for (const Entry& publisher : scan.list(dir.path)) {
    if (!publisher.dir_like) continue;
    for (const Entry& model : scan.list(join({dir.path, publisher.name}))) {
      if (!model.dir_like) continue;
      const std::string name = publisher.name + "/" + model.name;
      bool flagged = safety_removed_by_name(name);
      if (!flagged) {
        const auto files = scan.list(join({dir.path, publisher.name, model.name}));
        flagged =
            std::ranges::any_of(files, [](const Entry& f) { return !f.dir_like && safety_removed_by_name(f.name); });
      }
      scan.add(dir.source, name, flagged);
    }
  }
}

void walk_files(Scan& scan, const ModelDir& dir, bool hf_directories, bool model_files) {
  for (const Entry& entry : scan.list(dir.path)) {
    if (!entry.dir_like && model_files && is_model_file(entry.name)) {
      scan.add(dir.source, entry.name, safety_removed_by_name(entry.name));
    } else if (entry.dir_like && hf_directories) {
      if (auto repo = hf_repo(entry.name)) scan.add(dir.source, *repo, safety_removed_by_name(*repo));
    }
  }
}

void walk(Scan& scan, const ModelDir& dir) {
  switch (dir.kind) {
    case DirKind::Manifests:
      return walk_manifests(scan, dir);
    case DirKind::PublisherModel:
      return walk_publisher_model(scan, dir);
    case DirKind::ModelFiles:
      return walk_files(scan, dir, false, true);
    case DirKind::LlamaCppCache:
      return walk_files(scan, dir, true, true);
    case DirKind::HubCache:
      return walk_files(scan, dir, true, false);
  }
}

std::optional<std::string> env_value(const machine::View& view, const std::string& name) {
  std::optional<std::string> value = view.env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string join(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return ".";
  const bool absolute = joined.front() == '/';
  const bool trailing = joined.back() == '/';
  std::vector<std::string_view> segments;
  for (size_t start = 0; start <= joined.size();) {
    const size_t end = std::min(joined.find('/', start), joined.size());
    const std::string_view segment = std::string_view(joined).substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return absolute ? "/" : trailing ? "./" : ".";
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (trailing) out += '/';
  return out;
}

std::vector<std::string> name_words(std::string_view name) {
  std::string spaced;
  for (size_t i = 0; i < name.size(); ++i) {
    spaced += name[i];
    if (i + 1 < name.size() && word_break(name[i], name[i + 1], i + 2 < name.size() ? name[i + 2] : '\0')) {
      spaced += ' ';
    }
  }
  const std::string lowered = utf8::lower(spaced);
  std::vector<std::string> words;
  std::string word;
  for (char c : lowered) {
    if (is_ascii_lower(c) || is_ascii_digit(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool safety_removed_by_name(std::string_view name) {
  if (name.empty() || utf8::utf16_length(name) > NAME_LIMIT) return false;
  return std::ranges::any_of(name_words(name), [](const std::string& word) {
    return std::ranges::find(MARKER_WORDS, word) != MARKER_WORDS.end();
  });
}

bool is_model_file(std::string_view name) {
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.ends_with(".gguf") || lowered.ends_with(".llamafile");
}

std::optional<std::string> hf_repo(std::string_view directory) {
  constexpr std::string_view PREFIX = "models--";
  if (!directory.starts_with(PREFIX) || directory.size() == PREFIX.size()) return std::nullopt;
  const std::string_view rest = directory.substr(PREFIX.size());
  for (std::string_view line_break : {"\r", "\n", "\u2028", "\u2029"}) {
    if (rest.find(line_break) != std::string_view::npos) return std::nullopt;
  }
  std::string repo;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest.substr(i, 2) == "--") {
      repo += '/';
      ++i;
    } else {
      repo += rest[i];
    }
  }
  return repo;
}

std::vector<ModelDir> model_dirs(const machine::View& view) {
  const std::string& home = view.home;
  const bool on_linux = view.os == "linux";
  std::vector<ModelDir> dirs;
  const auto add = [&dirs](std::string path, std::string_view source, DirKind kind) {
    const bool listed =
        std::ranges::any_of(dirs, [&](const ModelDir& d) { return d.source == source && d.path == path; });
    if (!path.empty() && !listed) dirs.push_back({std::move(path), std::string(source), kind});
  };
  // Linux keeps per-user data in the XDG base directories; macOS under ~/Library.
  const std::string cache = env_value(view, "XDG_CACHE_HOME").value_or(join({home, ".cache"}));
  const std::string config = env_value(view, "XDG_CONFIG_HOME").value_or(join({home, ".config"}));
  const std::string data = env_value(view, "XDG_DATA_HOME").value_or(join({home, ".local", "share"}));
  const std::string support = join({home, "Library", "Application Support"});

  if (auto models = env_value(view, "OLLAMA_MODELS")) add(join({*models, "manifests"}), "ollama", DirKind::Manifests);
  add(join({home, ".ollama", "models", "manifests"}), "ollama", DirKind::Manifests);
  if (on_linux) add(join({OLLAMA_SERVICE_MODELS, "manifests"}), "ollama", DirKind::Manifests);

  add(join({home, ".lmstudio", "models"}), "lmstudio", DirKind::PublisherModel);
  add(join({home, ".cache", "lm-studio", "models"}), "lmstudio", DirKind::PublisherModel);

  if (on_linux) {
    add(join({config, "Jan", "data", "llamacpp", "models"}), "jan", DirKind::PublisherModel);
  } else {
    add(join({support, "Jan", "data", "llamacpp", "models"}), "jan", DirKind::PublisherModel);
    add(join({support, "Jan", "data", "mlx", "models"}), "jan", DirKind::PublisherModel);
  }

  add(join({on_linux ? data : support, GPT4ALL_MAKER_DIR, "GPT4All"}), "gpt4all", DirKind::ModelFiles);

  const std::string llama_default =
      on_linux ? join({cache, "llama.cpp"}) : join({home, "Library", "Caches", "llama.cpp"});
  add(env_value(view, "LLAMA_CACHE").value_or(llama_default), "llama.cpp", DirKind::LlamaCppCache);

  std::string hub;
  if (auto explicit_hub = env_value(view, "HF_HUB_CACHE")) {
    hub = *explicit_hub;
  } else if (auto hf_home = env_value(view, "HF_HOME")) {
    hub = join({*hf_home, "hub"});
  } else {
    hub = join({cache, "huggingface", "hub"});
  }
  add(hub, "huggingface", DirKind::HubCache);
  return dirs;
}

ModelSafety collect(const machine::View& view, const TagFetcher& fetch_tags) {
  Scan scan(view);
  for (const ModelDir& dir : model_dirs(view)) {
    if (scan.stopped()) break;
    walk(scan, dir);
  }
  if (const auto budget = scan.remaining(); budget && fetch_tags) {
    if (const std::optional<Tags> tags = fetch_tags(*budget)) {
      for (const std::string& name : tags->names) scan.add("ollama", name, safety_removed_by_name(name));
      if (tags->truncated) scan.cut();
    }
  }
  return scan.summarize();
}

ModelSafety collect(const machine::View& view) {
  return collect(view, [](std::chrono::milliseconds budget) { return fetch_ollama_tags_loopback(budget); });
}

json to_json(const ModelSafety& safety) {
  json sources = json::array();
  for (const ModelSource& source : safety.sources) {
    sources.push_back({{"models", source.models},
                       {"runtime", source.runtime},
                       {"safetyRemovedByName", source.safety_removed_by_name}});
  }
  return {{"basis", "name"},
          {"count", safety.count},
          {"safetyRemovedByName", safety.count > 0},
          {"sources", std::move(sources)},
          {"timedOut", safety.timed_out},
          {"truncated", safety.truncated}};
}

}  // namespace local_model_names
