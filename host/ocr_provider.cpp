#include "ocr_provider.h"

#include "private_file.h"
#include "user_config.h"
#include "utf8.h"

namespace ocr_provider {
namespace {

bool not_blank(const std::optional<std::string>& text) { return text && !utf8::trim(*text).empty(); }

std::string key_file_path(const platform::EnvReader& env) {
  if (auto named = env("ZELVOR_PROVIDER_KEY_FILE")) return *named;
  return platform::config_read_path("provider-key", env);
}

// A regular UTF-8 file within the size cap whose content is not blank.
bool key_file_holds_key(const std::string& path) {
  // Nothing of a file over the cap is read; its size alone says it is no key.
  auto head = private_file::read_head(path, [](uint64_t size) { return size <= KEY_FILE_MAX_BYTES ? size : 0; });
  if (!head || head->size > KEY_FILE_MAX_BYTES || !utf8::valid(head->bytes)) return false;
  return not_blank(head->bytes);
}

}  // namespace

bool has_device_key(const Sources& sources) {
  if (not_blank(sources.env("ANTHROPIC_API_KEY"))) return true;
  if (key_file_holds_key(key_file_path(sources.env))) return true;
  const nlohmann::json config = sources.read_config ? sources.read_config() : nlohmann::json::object();
  const auto token = agent_credential::agent_token(sources.credentials, config);
  return not_blank(token) && !agent_credential::is_oauth_token(utf8::trim(*token));
}

Sources device_sources() {
  return Sources{platform::process_env, &agent_credential::secret_service(), [] { return ::read_config(); }};
}

bool has_device_key() { return has_device_key(device_sources()); }

}  // namespace ocr_provider
