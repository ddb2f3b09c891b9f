#pragma once
// What only a Windows device can say about local AI: which Windows AI runtime packages are
// installed, which display adapters and compute accelerators it has and whether they suit local
// inference (`windows_ai_platform`), and the agent connectors that odr.exe lists with whether
// each is packaged and contained (`odr_agent_connectors`). Each probe runs one program through
// the command runner and reads its JSON; the parsers take the parsed value only, so they run on
// any system over recorded output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine.h"

namespace local_ai_windows {

using json = nlohmann::json;

// The platform script given to PowerShell: six statements joined by "; ".
std::string platform_script();

std::optional<json> windows_ai_platform(const machine::CommandRunner& run);
std::optional<json> odr_agent_connectors(const machine::CommandRunner& run);

// {aionPreview, appSdkRuntime, gpus, localInference, npu, windowsMlEps}; nothing when the
// script's output is not an object.
std::optional<json> parse_windows_ai(const json& output);

// {count, items}; nothing when no connector list is found.
std::optional<json> parse_odr_list(const json& output);

// Nothing → empty; an array → its elements; an object → that one object; anything else → empty.
std::vector<json> as_arr(const json* value);

// "virtual", "nvidia", "amd", "intel", "qualcomm" or "other".
std::string vendor_of(std::string_view name, std::string_view maker);

// The adapter's tier: "nvidia-rtx30plus", "nvidia-other", "amd-rdna3plus", "amd-other",
// "intel-arc", "intel-other", or the vendor label for the rest.
std::string gpu_tier(std::string_view name, std::string_view maker);

// A connector name without control characters, trimmed, at most 128 characters; nothing when
// it is not a string, ends up empty or looks like a path or URL.
std::optional<std::string> odr_name(const json* value);

}  // namespace local_ai_windows
