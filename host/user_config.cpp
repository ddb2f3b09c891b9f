#include "user_config.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "file_reader.h"
#include "json_text.h"
#include "private_file.h"

using nlohmann::json;

namespace {

// The file's value: an empty object when there is no file, nothing when it cannot be read, is
// longer than any configuration, or is not UTF-8 JSON.
std::optional<json> read_config_file(const platform::EnvReader& env) {
  auto text = file_reader::read_text(platform::config_read_path("config.json", env), file_reader::CONFIG_CAP);
  if (!text) {
    return text.error() == file_reader::ReadError::Missing ? std::optional<json>(json::object()) : std::nullopt;
  }
  return json_text::parse(*text);
}

// The writers run on different threads (the window's, the session's worker, the worker pool):
// each reads the file, changes its keys and writes it whole, so two at once would lose one
// writer's keys.
std::mutex writers;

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
  const std::lock_guard one_at_a_time(writers);
  json config = read_config(env);
  if (!config.is_object()) config = json::object();
  for (const auto& key : removed) config.erase(key);
  if (keys.is_object()) {
    for (const auto& [key, value] : keys.items()) config[key] = value;
  }
  return private_file::write_private(dir + "/config.json", json_text::pretty(config));
}
