#pragma once
// The device inventory's commands: each collector (ai_tools, browsers, mcp_inventory,
// ai_accounts, ai_assets, os_patch) run on the real machine's view. All are asynchronous, as
// each reads the disk or runs programs; none fails.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace inventory_commands {

using json = nlohmann::json;

// The operating system and the AI applications and command-line tools installed (ai_tools).
Result<json> device_ai_tools();
// The browsers and their extensions (browsers).
Result<json> device_browsers();
// The MCP servers the agents are configured with (mcp_inventory).
Result<json> device_mcp();
// The agent tools' accounts, classed against the corporate domains (none when absent).
Result<json> device_accounts(const std::optional<std::vector<std::string>>& corporate_domains);
// The local AI assets (ai_assets).
Result<json> device_ai_assets();
// The AI applications and AI browser extensions (ai_tools).
Result<json> device_ai_shadow();
// Each agent tool's last activity (ai_tools).
Result<json> device_agent_activity();
// Whether the operating system has pending updates (os_patch).
Result<json> os_patch_status();
// The credential-like file names of one directory (ai_tools).
Result<json> dir_sensitive(const std::string& path);

}  // namespace inventory_commands
