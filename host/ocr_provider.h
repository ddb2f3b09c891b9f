#pragma once
// Whether an AI provider key is present on this device: where a platform has no engine of its
// own, the page may offer to send images to the user's own provider. Only presence is tested;
// no key value leaves this module.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_credential.h"
#include "platform.h"

namespace ocr_provider {

// A provider key is one short line; a file larger than this holds no key.
inline constexpr size_t KEY_FILE_MAX_BYTES = 64 * 1024;

// The device as the key test sees it.
struct Sources {
  platform::EnvReader env = platform::process_env;
  const agent_credential::Store* credentials = nullptr;  // none: the store holds no item
  std::function<nlohmann::json()> read_config;           // the user configuration; none: empty
};

// The sources of the running process: its environment, the Secret Service and the user
// configuration.
Sources device_sources();

// True at the first of: ANTHROPIC_API_KEY set and not blank; the key file (the path in
// ZELVOR_PROVIDER_KEY_FILE when set, else "provider-key" of the per-user configuration
// directory) a regular UTF-8 file of at most KEY_FILE_MAX_BYTES that is not blank; the agent
// credential not blank and not an OAuth token. Never fails: whatever cannot be read holds no key.
bool has_device_key(const Sources& sources);
bool has_device_key();

}  // namespace ocr_provider
