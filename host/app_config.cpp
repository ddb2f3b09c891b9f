#include "app_config.h"

#include <iterator>

#include "build_settings.h"
#include "update_source.h"
#include "utility_commands.h"

namespace app_config {

shell::UpdaterSettings updater_settings() {
  return {.endpoints = update_source::plan(), .pubkey = build_settings::UPDATER_PUBKEY};
}

Result<shell::Config> build(const assets::Table& assets, bool automation, std::vector<std::string> arguments) {
  auto bridge = assets::lookup(assets, BRIDGE_SCRIPT_KEY);
  if (!bridge) return fail(std::string("the asset table has no ") + BRIDGE_SCRIPT_KEY);
  shell::Config config;
  config.product_name = "Zelvor";
  config.identifier = build_settings::APP_ID;
  config.version = utility_commands::APP_VERSION;
  config.window = shell::WindowSettings{
      .label = "main",
      .title = "Zelvor \u2014 Managed AI Host",
      .page = "index.html",
      .width = 1200,
      .height = 820,
      .min_width = 900,
      .min_height = 600,
  };
  config.scheme = SCHEME;
  config.origin = ORIGIN;
  config.assets = &assets;
  config.bridge_script = std::move(*bridge);
  config.updater = updater_settings();
  config.icons.assign(std::begin(ICON_SET), std::end(ICON_SET));
  config.window_icon = shell::Picture{WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, default_window_icon_rgba()};
  config.automation = automation;
  config.arguments = std::move(arguments);
  return config;
}

}  // namespace app_config
