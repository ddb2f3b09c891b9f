#pragma once
// The command check_and_install_update: chooses where to look (update_source), then has the
// updater check, download, verify and install. Replies true when it installed a release, false
// when there was none or updates are off; it never restarts the application.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "app_handle.h"
#include "result.h"
#include "shell.h"
#include "updater.h"

namespace self_update {

// Everything one run reads, so a test can point it at its own console, key and file.
struct Inputs {
  std::string host_dir;
  admin_config::Admin admin;
  shell::UpdaterSettings settings;
  updater::Install install;
  // Writes one whole line (its line feed included) to standard error.
  std::function<void(const std::string&)> diagnostic;
};

// One run of the command: the plan's line on standard error ("[zelvor] updates off: <reason>"
// or "[zelvor] update check: <endpoints joined by ", ">"), then the check and the install.
// Errors carry the URL parser's or the updater's text unchanged and are not written anywhere.
Result<bool> check_and_install(const Inputs& inputs);

// The command: one run with this installation's settings (asynchronous).
Result<nlohmann::json> check_and_install_update(const AppHandle& app);

}  // namespace self_update
