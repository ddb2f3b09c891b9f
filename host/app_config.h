#pragma once
// The application configuration: identity, the one window, the page's origin and bridge
// script, the updater settings. Every value is compiled in.
#include <string>
#include <vector>

#include "assets.h"
#include "result.h"
#include "shell.h"

namespace app_config {

// The page's own origin: a custom scheme registered as secure, on one fixed host.
inline constexpr const char* SCHEME = "zelvor";
inline constexpr const char* ORIGIN = "zelvor://localhost";
// The asset that defines `hostBridge`.
inline constexpr const char* BRIDGE_SCRIPT_KEY = "/src/host-bridge.js";

// Builds the configuration over the asset table. Fails only when the table lacks the bridge
// script (the page could not reach the host without it).
Result<shell::Config> build(const assets::Table& assets, bool automation, std::vector<std::string> arguments);

}  // namespace app_config
