#pragma once
// The administrator's configuration: managed-preference files and the machine configuration
// file, both read only under one trust rule (a regular file that root owns and nobody else
// can write, in directories that root owns and nobody else can write, all the way up to
// "/"). Nothing is cached and nothing is ever reported: a source that is missing, refused by
// the trust rule, unreadable or malformed supplies nothing.
//
// Managed preferences on this platform are JSON objects, the per-user one
// "<managed root>/<login>/<app id>.json" before the machine-wide "<managed root>/<app id>.json";
// a value reads as the text a property-list tool would print for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace admin_config {

struct Admin {
  std::optional<std::string> server_url;     // a console origin (already normalized)
  std::optional<std::string> updates_off;    // why self-update is off; absent: allowed
  std::optional<std::string> tenant;         // trimmed
  std::optional<std::string> install_token;  // trimmed; only ever from managed preferences
  bool operator==(const Admin&) const = default;
};

// Where the administrator's configuration is read from.
struct Sources {
  std::string machine_file;          // "/etc/zelvor/config.json"
  std::string managed_root;          // "/etc/zelvor/managed"
  std::string app_id;                // the application identifier of the build
  std::optional<std::string> login;  // names the per-user profile; none: machine-wide only
  uint32_t owner = 0;                // the trusted owner besides root (root itself everywhere but tests)
};

// The real machine's places, with the login name of this process's real user.
Sources system_sources();

// Reads and combines every source (see the file comment). Never fails.
Admin admin(const Sources& sources = system_sources());

// The user configuration with the administrator's console, and its tenant and install token
// where set, in place of the user's; only when the administrator set a console (a user value
// that is not an object then becomes an empty object first). Otherwise `user` unchanged.
nlohmann::json effective_config(nlohmann::json user, const Admin& admin);

// effective_config of the current user configuration and administrator configuration.
nlohmann::json read_effective(const platform::EnvReader& env = platform::process_env,
                              const Sources& sources = system_sources());

// The bytes of `path` (at most 1 MiB) when the trust rule admits it: its canonical parent lies
// under the canonical `root`; every directory from that parent up to "/" is a real directory
// owned by `owner` or root and writable by neither group nor others; the last component is
// no symbolic link; the file is a regular file with the same ownership and write rule. A FIFO
// or device is refused without blocking. Nothing otherwise.
std::optional<std::string> read_owned_under(const std::string& path, const std::string& root, uint32_t owner);

// read_owned_under with the path's own parent as the root, decoded as UTF-8 (nothing when
// not valid). For the machine configuration and the other administrator files.
std::optional<std::string> read_admin_owned(const std::string& path, uint32_t owner = 0);

// The managed-preference files, per-user first: the per-user one only for a safe login name
// (not empty, without "..", "/", "\" or NUL).
std::vector<std::string> managed_paths(const std::optional<std::string>& login, const std::string& managed_root,
                                       const std::string& app_id);

// The login name of this process's real user from the user database, or nothing.
std::optional<std::string> os_username();

// One top-level value of a managed-preference file as its text: a string trimmed, a boolean
// "true" or "false", an integer in decimal; nothing for any other value, a missing key, or
// bytes that are not a JSON object.
std::optional<std::string> managed_raw(std::string_view bytes, const std::string& key);

}  // namespace admin_config
