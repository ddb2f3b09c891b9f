#include "admin_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "build_settings.h"
#include "console_origin.h"
#include "json_text.h"
#include "unique_fd.h"
#include "user_config.h"
#include "utf8.h"

using nlohmann::json;

namespace admin_config {
namespace {

// Administrator files are small; reading stops here so a huge file cannot stall the host.
// A file cut at this size simply fails to parse.
constexpr size_t READ_CAP = 1024 * 1024;
// The user-database lookup buffer; an entry that needs more counts as no entry.
constexpr size_t PASSWD_BUFFER = 16384;
constexpr mode_t GROUP_OR_OTHER_WRITE = 022;
constexpr std::string_view PLACEHOLDER = "REPLACE_WITH_";

std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  free(resolved);
  return out;
}

bool lies_under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool trusted_owner(uid_t uid, uint32_t owner) { return uid == 0 || uid == owner; }

// Every directory from `dir` (canonical) up to "/" must be a root-owned (or owner-owned)
// directory that neither group nor others can write, so nobody else can swap the file.
bool trusted_directories(std::string dir, uint32_t owner) {
  for (;;) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted_owner(st.st_uid, owner) ||
        (st.st_mode & GROUP_OR_OTHER_WRITE) != 0) {
      return false;
    }
    if (dir == "/") return true;
    const auto slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

// The last component and the parent of a path, as the trust rule splits it.
std::optional<std::pair<std::string, std::string>> split_path(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || trimmed == "/") return std::nullopt;
  std::string parent = slash == std::string::npos ? "" : (slash == 0 ? "/" : trimmed.substr(0, slash));
  if (parent.empty()) return std::nullopt;
  return std::pair{name, parent};
}

std::optional<std::string> read_capped(int fd) {
  std::string bytes;
  std::array<char, 64 * 1024> block;
  while (bytes.size() < READ_CAP) {
    const ssize_t n = read(fd, block.data(), std::min(block.size(), READ_CAP - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(block.data(), static_cast<size_t>(n));
  }
  return bytes;
}

bool is_placeholder(const std::string& trimmed) { return trimmed.starts_with(PLACEHOLDER); }

// The first profile that answers `key` with a non-empty value decides, even when that value
// is then refused by its own test.
std::optional<std::string> first_non_empty(const std::vector<std::string>& profiles, const std::string& key) {
  for (const auto& profile : profiles) {
    if (auto value = managed_raw(profile, key); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// "DisableUpdates": the first profile whose value is a recognised on or off form.
std::optional<bool> disable_updates(const std::vector<std::string>& profiles) {
  for (const auto& profile : profiles) {
    const auto value = managed_raw(profile, "DisableUpdates");
    if (!value) continue;
    if (*value == "1" || *value == "YES" || *value == "true") return true;
    if (*value == "0" || *value == "NO" || *value == "false") return false;
  }
  return std::nullopt;
}

std::optional<std::string> string_member(const json& document, const char* key) {
  const std::string* text = json_text::string_member(document, key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> usable_name(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string trimmed = utf8::trim(*raw);
  if (trimmed.empty() || is_placeholder(trimmed)) return std::nullopt;
  return trimmed;
}

bool machine_turns_updates_off(const json& document) {
  const json* it = json_text::member(document, "updates");
  if (it == nullptr) return false;
  if (it->is_boolean()) return !it->get<bool>();
  if (!it->is_string()) return false;
  std::string text = utf8::trim(it->get<std::string>());
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text == "off";
}

std::optional<std::string> origin_of(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto origin = console_origin::normalize_origin(*url);
  if (!origin) return std::nullopt;
  return *origin;
}

}  // namespace

Sources system_sources() {
  return {.machine_file = "/etc/zelvor/config.json",
          .managed_root = "/etc/zelvor/managed",
          .app_id = build_settings::APP_ID,
          .login = os_username(),
          .owner = 0};
}

std::optional<std::string> read_owned_under(const std::string& path, const std::string& root, uint32_t owner) {
  const auto canonical_root = canonical(root);
  if (!canonical_root) return std::nullopt;
  const auto parts = split_path(path);
  if (!parts) return std::nullopt;
  const auto& [name, parent] = *parts;
  const auto canonical_parent = canonical(parent);
  if (!canonical_parent || !lies_under(*canonical_parent, *canonical_root)) return std::nullopt;
  if (!trusted_directories(*canonical_parent, owner)) return std::nullopt;
  const std::string file = (*canonical_parent == "/" ? "" : *canonical_parent) + "/" + name;
  const UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & GROUP_OR_OTHER_WRITE) != 0 ||
      !trusted_owner(st.st_uid, owner)) {
    return std::nullopt;
  }
  return read_capped(fd.get());
}

std::optional<std::string> read_admin_owned(const std::string& path, uint32_t owner) {
  const auto parts = split_path(path);
  if (!parts) return std::nullopt;
  auto bytes = read_owned_under(path, parts->second, owner);
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<std::string> managed_paths(const std::optional<std::string>& login, const std::string& managed_root,
                                       const std::string& app_id) {
  const std::string file = app_id + ".json";
  std::vector<std::string> paths;
  const bool safe = login && !login->empty() && login->find("..") == std::string::npos &&
                    login->find_first_of(std::string("/\\\0", 3)) == std::string::npos;
  if (safe) paths.push_back(managed_root + "/" + *login + "/" + file);
  paths.push_back(managed_root + "/" + file);
  return paths;
}

std::optional<std::string> os_username() {
  std::vector<char> buffer(PASSWD_BUFFER, '\0');
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr) {
    return std::nullopt;
  }
  std::string name = utf8::lossy(result->pw_name);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> managed_raw(std::string_view bytes, const std::string& key) {
  const auto document = json_text::parse(bytes);
  if (!document) return std::nullopt;
  const json* it = json_text::member(*document, key);
  if (it == nullptr) return std::nullopt;
  if (it->is_string()) return utf8::trim(it->get<std::string>());
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

Admin admin(const Sources& sources) {
  json machine = nullptr;
  if (auto text = read_admin_owned(sources.machine_file, sources.owner)) {
    machine = json_text::parse(*text).value_or(nullptr);
  }
  std::vector<std::string> profiles;
  for (const auto& path : managed_paths(sources.login, sources.managed_root, sources.app_id)) {
    if (auto bytes = read_owned_under(path, sources.managed_root, sources.owner)) profiles.push_back(std::move(*bytes));
  }

  Admin result;
  const auto managed_server = first_non_empty(profiles, "ServerURL");
  result.server_url = managed_server ? origin_of(managed_server) : std::nullopt;
  if (!result.server_url) result.server_url = origin_of(string_member(machine, "serverUrl"));

  // A managed "off" answer does not override the machine file's "off".
  if (disable_updates(profiles) == true) {
    result.updates_off = "turned off by the managed setting DisableUpdates (" + sources.app_id + ")";
  } else if (machine_turns_updates_off(machine)) {
    result.updates_off = "turned off in " + sources.machine_file + " (\"updates\": \"off\")";
  }

  const auto managed_tenant = first_non_empty(profiles, "Tenant");
  result.tenant = usable_name(managed_tenant);
  if (!result.tenant) result.tenant = usable_name(string_member(machine, "tenant"));

  // The install token comes from managed preferences only, never from the machine file.
  result.install_token = usable_name(first_non_empty(profiles, "InstallToken"));
  return result;
}

json effective_config(json user, const Admin& admin) {
  if (!admin.server_url) return user;
  if (!user.is_object()) user = json::object();
  user["serverUrl"] = *admin.server_url;
  if (admin.tenant) user["tenant"] = *admin.tenant;
  if (admin.install_token) user["installToken"] = *admin.install_token;
  return user;
}

json read_effective(const platform::EnvReader& env, const Sources& sources) {
  return effective_config(read_config(env), admin(sources));
}

}  // namespace admin_config
