#include "inventory_commands.h"

#include <chrono>

#include "ai_accounts.h"
#include "ai_assets.h"
#include "ai_catalog.h"
#include "ai_tools.h"
#include "browsers.h"
#include "child_process.h"
#include "content_hash.h"
#include "file_reader.h"
#include "local_ai_windows.h"
#include "machine.h"
#include "mcp_inventory.h"
#include "ollama_tags.h"
#include "os_patch.h"
#include "platform.h"

namespace inventory_commands {
namespace {

std::vector<std::string> installed_apps(const machine::View& view) {
  return platform::installed_ai_apps(platform::ai_catalog(), view.os, platform::ai_app_folders(view.os, view.home));
}

}  // namespace

Result<json> device_ai_tools() {
  const machine::View view = machine::real_view();
  return ai_tools::device_ai_tools(view, installed_apps(view),
                                   [](const std::string& tool) { return platform::find_tool(tool); });
}

Result<json> device_browsers() { return platform::browsers(machine::real_view(), platform::ai_catalog()); }

Result<json> device_mcp() {
  const mcp_inventory::MachineView view{
      platform::process_env("HOME"),
      file_reader::read_text,
      [] { return std::chrono::system_clock::now(); },
  };
  return mcp_inventory::servers(view);
}

Result<json> device_accounts(const std::optional<std::vector<std::string>>& corporate_domains) {
  return ai_accounts::device_accounts(
      machine::real_view(), [] { return content_hash::tenant_key(); },
      corporate_domains.value_or(std::vector<std::string>{}));
}

Result<json> device_ai_assets() {
  const machine::View view = machine::real_view();
  std::optional<ai_runtime::WindowsProbes> windows;
  if (view.os == "win32") {
    windows = ai_runtime::WindowsProbes{local_ai_windows::windows_ai_platform, local_ai_windows::odr_agent_connectors};
  }
  const ai_assets::Sources sources{
      .view = view,
      .tenant_key = content_hash::tenant_key(),
      .keys_at_rest = ai_assets::keys_at_rest,
      .fetch_tags =
          [](std::chrono::milliseconds budget) { return local_model_names::fetch_ollama_tags_loopback(budget); },
      .windows = windows,
  };
  return ai_assets::report(sources);
}

Result<json> device_ai_shadow() {
  const machine::View view = machine::real_view();
  return ai_tools::device_ai_shadow(installed_apps(view), platform::browsers(view, platform::ai_catalog()));
}

Result<json> device_agent_activity() { return ai_tools::device_agent_activity(machine::real_view()); }

Result<json> os_patch_status() { return os_patch::patch_status(machine::os_name(), child_process::run); }

Result<json> dir_sensitive(const std::string& path) { return ai_tools::dir_sensitive(machine::real_view(), path); }

}  // namespace inventory_commands
