#pragma once
// Which AI tools are on the device and when the agent tools were last used, without reading
// any file's content: the operating system and its version with the AI applications and
// command-line tools found (`device_ai_tools`), the AI applications and AI browser extensions
// (`device_ai_shadow`), each agent tool's last activity rounded down to the hour
// (`device_agent_activity`) and the credential-like file names of one directory
// (`dir_sensitive`). Nothing fails: an unreadable source is absent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine.h"

namespace ai_tools {

using json = nlohmann::json;

// (tool name) → its program's path, nothing when it is not installed.
using ToolFinder = std::function<std::optional<std::string>(const std::string& tool)>;

// {os, osVersion, tools}: `apps` are the installed AI applications' names.
json device_ai_tools(const machine::View& view, const std::vector<std::string>& apps, const ToolFinder& find_tool);

// The version of the operating system: on Linux VERSION_ID of /etc/os-release, on macOS what
// sw_vers prints; the empty text when it cannot be learnt.
std::string os_version(const machine::View& view);

// {apps, extensions}: the AI extensions of a browser inventory, each with its browser's name.
json device_ai_shadow(const std::vector<std::string>& apps, const json& browsers);

// {activity: [{host, lastActiveEpoch}]} for each agent tool whose session directory holds
// anything, the time rounded down to the hour.
json device_agent_activity(const machine::View& view);

// The newest modification time (seconds since the epoch) of a file in the directory, looking
// `depth` levels down through the 8 newest entries of each level; 0 when nothing was found.
int64_t newest_mtime(const machine::View& view, const std::string& dir, int depth);

// {dir, sensitive}: the lower-cased credential-like names of the directory's first entries
// (HOME when `path` is blank), at most 50.
json dir_sensitive(const machine::View& view, const std::string& path);

}  // namespace ai_tools
