#pragma once
// The device's local AI assets for the device report (`device_ai_assets`): the AI providers and
// models the agent command-line tools are configured for, the models of the Ollama and
// LM Studio stores, AI keys lying in files (as keyed hashes), the local model runtimes
// installed and running, local MCP listeners, and how many local model names say their safety
// training was removed. Only reads, and never fails: a missing or malformed source is left out.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_runtime.h"
#include "content_hash.h"
#include "local_model_names.h"
#include "machine.h"

namespace ai_assets {

using json = nlohmann::json;

// (text) → its keyed pseudonym.
using Hasher = std::function<std::string(std::string_view text)>;

// (view, hasher) → the keys-at-rest findings, a JSON list.
using KeysAtRest = std::function<json(const machine::View& view, const Hasher& hash)>;

// What the report is made from.
struct Sources {
  machine::View view;
  std::optional<content_hash::Key> tenant_key;  // keys the pseudonyms of keys at rest
  KeysAtRest keys_at_rest;
  local_model_names::TagFetcher fetch_tags;
  std::optional<ai_runtime::WindowsProbes> windows;  // Windows builds only
};

// The report object (keys in ascending order). The model name scan runs on a worker thread
// of its own meanwhile, and is joined before the reply.
json report(const Sources& sources);

// The value of the first line of a configuration text that sets `key` with `separator`
// ("model = \"gpt-5\"", "model: 'sonnet'"), its quotes removed; nothing when no line gives a
// non-empty value. Sections, comments and nesting are not read.
std::optional<std::string> cfg_val(std::string_view text, std::string_view key, char separator);

// The keys-at-rest scan as the report lists it.
json keys_at_rest(const machine::View& view, const Hasher& hash);

// The agent tools' configured providers and models: claude, codex, aider.
json providers(const machine::View& view);

// The entries of the Ollama library and the LM Studio model stores.
json local_models(const machine::View& view);

}  // namespace ai_assets
