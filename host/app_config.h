#pragma once
// The application configuration: identity, the one window, the page's origin and bridge
// script, the updater settings. Every value is compiled in.
#include <string>
#include <string_view>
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

// The icon set of the application bundle, in the bundle's order; the first is the window icon.
inline constexpr const char* ICON_SET[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                           "icons/icon.icns", "icons/icon.ico"};
inline constexpr int WINDOW_ICON_SIZE = 32;

// The pixels of the first picture of the icon set, decoded at build time: raw RGBA, row by row,
// 8 bits a channel (WINDOW_ICON_SIZE² × 4 bytes).
std::string_view default_window_icon_rgba();

// The updater's settings: the built-in endpoints and the public key of the build.
shell::UpdaterSettings updater_settings();

// Builds the configuration over the asset table. Fails only when the table lacks the bridge
// script (the page could not reach the host without it).
Result<shell::Config> build(const assets::Table& assets, bool automation, std::vector<std::string> arguments);

}  // namespace app_config
