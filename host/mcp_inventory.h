#pragma once
// The MCP servers the agents on the device are configured to start or reach: Claude Code's
// user configuration (global, then per project) and Cursor's, in the home directory. For each
// server: its name, which agent declared it, whether it is remote, three capability flags, a
// risk sentence for launches that run downloaded or inline shell code, and the package record
// of what it launches. The launch line and environment values are never reported.
//
// Reads only: writes nothing, starts no process, never fails.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_reader.h"

namespace mcp_inventory {

using json = nlohmann::json;

// The inventory's view of the machine.
struct MachineView {
  std::optional<std::string> home;  // HOME; nothing when it is not set
  file_reader::FileReader read_file;
  std::function<std::chrono::system_clock::time_point()> clock;
};

// The risk sentences.
inline constexpr std::string_view kPipeToShellRisk = "launch command fetches and pipes a remote script to a shell";
inline constexpr std::string_view kInlineShellRisk = "launch command runs an inline shell";

// Appends one record per server of the server object (names in ascending order) to the output
// list, skipping empty names and keys ("scope:name") already seen. `now` is in milliseconds
// since the Unix epoch.
void mcp_collect(const json& servers, std::string_view scope, json& out, std::set<std::string>& seen, const json& cache,
                 double now);

// Calls `visit` with each server object of the agent files under `home` (Claude Code's global
// one, its projects' in ascending project order, then Cursor's) and the declaring agent's
// scope ("claude", "cursor"). Files that cannot be read or parsed, and members that are not
// objects, are skipped.
void for_each_server_object(const std::string& home, const file_reader::FileReader& read_file,
                            const std::function<void(const json& servers, std::string_view scope)>& visit);

// {"servers": [...]}: Claude Code's global servers, its projects' servers in ascending project
// order, then Cursor's.
json servers(const MachineView& view);

// Whole milliseconds since the Unix epoch; 0 for a time before it.
double epoch_ms(std::chrono::system_clock::time_point time);

}  // namespace mcp_inventory
