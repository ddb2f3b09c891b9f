#include "user_config.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "json_text.h"
#include "private_file.h"
#include "utf8.h"

using nlohmann::json;

namespace {

// The file's value: an empty object when there is no file, nothing when it cannot be read or
// is not UTF-8 JSON.
std::optional<json> read_config_file(const platform::EnvReader& env) {
  auto bytes = private_file::read_regular(platform::config_read_path("config.json", env));
  if (!bytes) return bytes.error() == ENOENT ? std::optional<json>(json::object()) : std::nullopt;
  if (!utf8::valid(*bytes)) return std::nullopt;
  return json_text::parse(*bytes);
}

}  // namespace

json read_config(const platform::EnvReader& env) { return read_config_file(env).value_or(json::object()); }

bool config_rewritable(const platform::EnvReader& env) {
  const auto value = read_config_file(env);
  return value && value->is_object();
}

Result<void> write_config_keys(const json& keys, const platform::EnvReader& env) {
  return write_config_keys(keys, {}, env);
}

Result<void> write_config_keys(const json& keys, const std::vector<std::string>& removed,
                               const platform::EnvReader& env) {
  const std::string dir = platform::config_dir(env);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(os_error_text(error.value()));
  json config = read_config(env);
  if (!config.is_object()) config = json::object();
  for (const auto& key : removed) config.erase(key);
  if (keys.is_object()) {
    for (const auto& [key, value] : keys.items()) config[key] = value;
  }
  return private_file::write_private(dir + "/config.json", json_text::pretty(config));
}
