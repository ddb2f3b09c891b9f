#include "self_update.h"

#include <cstdio>

#include "app_config.h"
#include "child_process.h"
#include "console_binding.h"
#include "update_source.h"
#include "utility_commands.h"

namespace self_update {
namespace {

std::string joined(const std::vector<std::string>& urls) {
  std::string text;
  for (const auto& url : urls) text += (text.empty() ? "" : ", ") + url;
  return text;
}

void to_stderr(const std::string& line) {
  // One write per line, so lines of other threads never cut into it.
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<bool> check_and_install(const Inputs& inputs) {
  const auto plan = update_source::choose(inputs.host_dir, inputs.admin);
  if (const auto* off = std::get_if<update_source::Off>(&plan)) {
    inputs.diagnostic("[zelvor] updates off: " + off->reason + "\n");
    return false;
  }
  const auto& urls = std::get<update_source::Endpoints>(plan).urls;
  inputs.diagnostic("[zelvor] update check: " + joined(urls) + "\n");

  std::vector<whatwg_url::Url> endpoints;
  for (const auto& text : urls) {
    auto url = TRY(whatwg_url::parse(text));
    endpoints.push_back(std::move(url));
  }
  updater::Builder builder(inputs.settings, inputs.install);
  TRY(builder.endpoints(std::move(endpoints)));
  const auto updater = TRY(builder.build());

  const auto update = TRY(updater.check());
  if (!update) return false;
  TRY(update->download_and_install([](size_t, std::optional<uint64_t>) {}, [] {}));
  return true;
}

// The updater's settings are compiled into the application configuration; app_config gives the
// same ones the shell was configured with, so the handle is not needed to reach them.
Result<nlohmann::json> check_and_install_update(const AppHandle&) {
  const auto installed = TRY(check_and_install({
      .host_dir = console_binding::host_dir(),
      .admin = admin_config::admin(),
      .settings = app_config::updater_settings(),
      .install = {.executable = child_process::own_executable(),
                  .running_version = utility_commands::APP_VERSION,
                  .arch = utility_commands::machine_arch()},
      .diagnostic = to_stderr,
  }));
  return installed;
}

}  // namespace self_update
