#pragma once
// How many local models each runtime holds, and how many of them say by their name alone that
// their safety training was removed ("abliterated", "uncensored", …). Names come from the
// runtimes' model directories and the tag list of a running Ollama server; no model file is
// opened, and no name is reported, only counts. Strictly bounded: 2 seconds from the start,
// 5,000 directory reads in all, 1,000 entries kept per listing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine.h"
#include "ollama_tags.h"

namespace local_model_names {

using json = nlohmann::json;

inline constexpr size_t MAX_TOTAL_READS = 5000;
inline constexpr size_t PER_DIRECTORY = 1000;
inline constexpr std::chrono::milliseconds SCAN_BUDGET{2000};
inline constexpr std::chrono::milliseconds TAG_BUDGET_CAP{1000};  // most of the budget the tag list may take
inline constexpr size_t NAME_LIMIT = 256;                         // UTF-16 code units; longer names are ignored

// The directory that Ollama names after the host of its default public registry.
inline constexpr std::string_view OLLAMA_REGISTRY_DIR = "registry.ollama.ai";

// How a candidate directory's tree holds model names.
enum class DirKind { Manifests, PublisherModel, ModelFiles, LlamaCppCache, HubCache };

struct ModelDir {
  std::string path;
  std::string source;  // "ollama", "lmstudio", "jan", "gpt4all", "llama.cpp", "huggingface"
  DirKind kind;
};

struct ModelSource {
  std::string runtime;
  size_t models = 0;                  // distinct names
  size_t safety_removed_by_name = 0;  // of them, flagged
};

struct ModelSafety {
  std::vector<ModelSource> sources;  // the sources with names, in the fixed order above
  size_t count = 0;                  // flagged names over all sources
  bool truncated = false;            // a limit cut a listing, or the tag list was cut
  bool timed_out = false;            // the deadline passed
};

// (budget) → the local server's tag list.
using TagFetcher = std::function<std::optional<Tags>(std::chrono::milliseconds budget)>;

// The scan over the view's home, environment, directory lister and clock; the tag list is
// fetched with what remains of the budget (at most TAG_BUDGET_CAP); without a fetcher there is
// no tag list. Never fails.
ModelSafety collect(const machine::View& view, const TagFetcher& fetch_tags);

// The same with the tag list of the server on the loopback port.
ModelSafety collect(const machine::View& view);

// The candidate directories for the view's operating system, home and environment.
std::vector<ModelDir> model_dirs(const machine::View& view);

// The name rule: some word of the name is a marker word.
bool safety_removed_by_name(std::string_view name);

// The words of a name: split at case and digit changes ("StoryMakerUncensored" → story, maker,
// uncensored) and at everything but ASCII letters and digits, lower-cased.
std::vector<std::string> name_words(std::string_view name);

// A model file by its name: ".gguf" or ".llamafile" in any ASCII case.
bool is_model_file(std::string_view name);

// The repository of a Hugging Face cache directory: "models--org--repo" → "org/repo".
std::optional<std::string> hf_repo(std::string_view directory);

// The parts joined with "/", empty parts dropped, the path normalised ("." and empty segments
// removed, ".." taking its predecessor).
std::string join(const std::vector<std::string_view>& parts);

json to_json(const ModelSafety& safety);

}  // namespace local_model_names
