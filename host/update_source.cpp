#include "update_source.h"

#include <optional>

#include "build_settings.h"
#include "console_binding.h"

namespace update_source {

std::vector<std::string> plan() {
  return {std::string(build_settings::VENDOR_CONSOLE_ORIGIN) + UPDATE_PATH,
          std::string(build_settings::VENDOR_UPDATE_ORIGIN) + UPDATE_PATH};
}

UpdatePlan choose(const std::string& host_dir, const admin_config::Admin& admin) {
  const std::optional<std::string> base =
      admin.server_url ? admin.server_url : console_binding::enrolled_console(host_dir);
  if (admin.updates_off) return Off{*admin.updates_off};
  if (base && *base != build_settings::VENDOR_CONSOLE_ORIGIN && *base != build_settings::VENDOR_UPDATE_ORIGIN) {
    return Endpoints{{*base + UPDATE_PATH}};
  }
  return Endpoints{plan()};
}

}  // namespace update_source
