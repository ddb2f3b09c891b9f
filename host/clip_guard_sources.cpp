#include "clip_guard_sources.h"

#include <filesystem>
#include <system_error>

#include "console_http.h"
#include "file_reader.h"
#include "json_text.h"
#include "private_file.h"
#include "user_config.h"
#include "whatwg_url.h"

namespace clip_guard_policy {
namespace {

constexpr const char* MANAGED_KEY = "ClipboardGuard";
constexpr const char* MACHINE_KEY = "clipboardGuard";
constexpr const char* PIN_FILE = "policy-pin.json";

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A regular UTF-8 file of the user within the cap.
std::optional<std::string> read_user_file(const std::string& path) {
  auto text = file_reader::read_text(path, file_reader::Cap{FILE_CAP});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The object under `key` of a JSON object's text.
std::optional<json> object_member(const std::optional<std::string>& text, const char* key) {
  if (!text) return std::nullopt;
  const auto document = json_text::parse(*text);
  const json* member = document ? json_text::member(*document, key) : nullptr;
  if (member == nullptr || !member->is_object()) return std::nullopt;
  return *member;
}

}  // namespace

std::optional<std::string> machine_file(const Sources& sources, const std::string& name) {
  return admin_config::read_admin_owned(directory_of(sources.admin.machine_file) + "/" + name, sources.admin.owner);
}

std::vector<std::string> pin_paths(const platform::EnvReader& env) {
  const std::string home = env("HOME").value_or("");
  return {home + "/.zelvor/" + PIN_FILE, home + "/.config/zelvor/" + PIN_FILE};
}

std::vector<std::optional<std::string>> pin_texts(const platform::EnvReader& env) {
  std::vector<std::optional<std::string>> texts;
  for (const auto& path : pin_paths(env)) texts.push_back(read_user_file(path));
  return texts;
}

std::optional<json> admin_object(const Sources& sources) {
  const auto& admin = sources.admin;
  for (const auto& path : admin_config::managed_paths(admin.login, admin.managed_root, admin.app_id)) {
    if (auto object =
            object_member(admin_config::read_owned_under(path, admin.managed_root, admin.owner), MANAGED_KEY)) {
      return object;
    }
  }
  return object_member(admin_config::read_admin_owned(admin.machine_file, admin.owner), MACHINE_KEY);
}

std::optional<json> load_last(const std::string& host_dir) {
  return object_member(read_user_file(host_dir + "/" + SAVED_FILE), "policy");
}

Result<void> save_last(const std::string& host_dir, const json& document) {
  std::error_code error;
  std::filesystem::create_directories(host_dir, error);
  if (error) return fail(os_error_text(error.value()));
  return private_file::write_private(host_dir + "/" + SAVED_FILE, json_text::compact({{"policy", document}, {"v", 1}}));
}

Result<json> fetch_policy(const Sources& sources, const std::string& host_dir, const json& effective,
                          const admin_config::Admin& admin, const std::string& tenant) {
  const console_http::ConsoleRequest request{
      .method = "GET", .path = "/api/policy?tenant=" + whatwg_url::form_urlencode(tenant), .credentialed = true};
  const auto target = TRY(console_http::target(request, host_dir, effective, admin));
  return sources.fetch(target.url.href(), target.install_token.value_or(""),
                       console_binding::identity_headers(platform::username(sources.env), platform::hostname()));
}

Decided gather_and_decide(const Sources& sources, const std::string& host_dir, bool fetch,
                          const std::optional<json>& previous, const std::optional<json>& saved,
                          const std::optional<clip_guard_hwm::Mark>& carried) {
  const auto admin = admin_config::admin(sources.admin);
  const json effective = admin_config::effective_config(read_config(sources.env), admin);
  const std::string* tenant_member = json_text::string_member(effective, "tenant");
  const std::string tenant = tenant_member != nullptr ? *tenant_member : "";

  std::optional<std::string> fetch_error;
  std::optional<json> console;
  if (fetch) {
    auto fetched = fetch_policy(sources, host_dir, effective, admin, tenant);
    if (fetched) {
      console = std::move(*fetched);
    } else {
      fetch_error = fetched.error();
    }
  }

  Decided decided = decide_with({.admin = admin_object(sources),
                                 .console = std::move(console),
                                 .machine_keys = machine_file(sources, "policy.pub"),
                                 .pins = pin_texts(sources.env),
                                 .tenant = tenant,
                                 .previous = previous,
                                 .saved = saved,
                                 .now_ms = std::nullopt,
                                 .carried = carried,
                                 .high_water_mark = machine_file(sources, "policy-hwm.json")});
  if (fetch_error) decided.status += " (console: " + *fetch_error + ")";
  return decided;
}

}  // namespace clip_guard_policy
