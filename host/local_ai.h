#pragma once
// The local model runtimes the inventory knows (Ollama, LM Studio, llama.cpp, …), in two
// catalogues: how each is found installed (programs on the search path, application bundles,
// known files) and how each is recognised running (process names, ports). Only reads: file
// existence, the application bundles' Info.plist, and the listening-socket probe's result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "listen_sockets.h"
#include "machine.h"

namespace local_ai {

using json = nlohmann::json;

struct InstalledRuntime {
  std::string runtime;                 // catalogue id
  std::vector<std::string> via;        // ascending: "app", "cli-plugin", "install-dir", "path"
  std::optional<std::string> version;  // of the first application bundle whose version was read
};

struct LocalRuntime {
  std::string runtime;
  std::vector<uint16_t> ports;           // ascending, no repeats
  std::string bind;                      // "network", "loopback" or "unknown"
  std::optional<std::string> listening;  // bind when a listener matched, "none" without, null without a probe
  std::vector<std::string> detected_by;  // "process" and/or "port"
};

// The installed runtimes, in catalogue order, found through the view's operating-system name,
// home, environment (PATH, LOCALAPPDATA), file reader and path probe.
std::vector<InstalledRuntime> installed_runtimes(const machine::View& view);

// The running runtimes, in catalogue order, by the probe's listeners and process names.
std::vector<LocalRuntime> running_runtimes(const std::optional<std::vector<listen_sockets::Listener>>& listeners,
                                           const std::optional<std::vector<std::string>>& procs);

// The application version an Info.plist states (CFBundleShortVersionString), when it looks like
// a version: a digit first, at most 32 characters of digits, letters, ".", "+" and "-".
std::optional<std::string> plist_version(std::string_view plist);

// The JSON records of the report, keys in ascending order.
json to_json(const InstalledRuntime& runtime);
json to_json(const LocalRuntime& runtime);

}  // namespace local_ai
