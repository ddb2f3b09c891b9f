#pragma once
// Where the self-update looks for a newer release, or that updates are off: the administrator's
// console, else the console this device enrolled with, else the vendor's two built-in endpoints.
#include <string>
#include <variant>
#include <vector>

#include "admin_config.h"

namespace update_source {

// The path of the update endpoint on a console or update origin.
inline constexpr const char* UPDATE_PATH = "/api/update";

// Updates are turned off; the administrator's sentence says where.
struct Off {
  std::string reason;
  bool operator==(const Off&) const = default;
};

// Endpoint URLs, as text, in order of preference (one at least).
struct Endpoints {
  std::vector<std::string> urls;
  bool operator==(const Endpoints&) const = default;
};

using UpdatePlan = std::variant<Off, Endpoints>;

// The built-in endpoints: the vendor cloud console origin, then the vendor update origin, each
// followed by UPDATE_PATH.
std::vector<std::string> plan();

// The plan for this device. Reads the recorded console of `host_dir` (through
// console_binding::enrolled_console) only when the administrator names no console. A console
// that is exactly one of the two vendor origins, byte for byte, gets the built-in list; any
// other gets its own single endpoint. Never fails.
UpdatePlan choose(const std::string& host_dir, const admin_config::Admin& admin);

}  // namespace update_source
