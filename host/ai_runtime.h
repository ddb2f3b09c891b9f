#pragma once
// The local AI runtime report: which local model runtimes are installed and which run (with
// their ports and whether the network can reach them), and which MCP servers that the agents
// reach over HTTP are local network services. The listening-socket probe runs once and feeds
// both. Only reads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "listen_sockets.h"
#include "local_ai.h"
#include "machine.h"

namespace ai_runtime {

using json = nlohmann::json;

// One remote (URL) MCP server declaration of an agent's configuration.
struct McpDecl {
  std::string name;
  std::string scope;  // "claude" or "cursor"
  std::string url;
  std::optional<std::string> type;
  std::optional<std::string> transport;
};

// A declared MCP server whose URL points at this machine.
struct McpListener {
  std::string name;
  std::string scope;
  std::string transport;  // "sse" or "http"
  uint16_t port = 0;
  std::optional<bool> running;  // a socket listens on the port; nothing without a listener list
};

// The remote declarations of the agent files that the MCP inventory reads, in its order; the
// first declaration of a scope and name hides later ones, with a URL or without.
std::vector<McpDecl> mcp_decls(const std::string& home, const machine::FileReader& read_file);

// The declarations whose http or https URL names this machine (localhost, 127.0.0.1, 0.0.0.0,
// [::1]), with their port and whether something listens there.
std::vector<McpListener> local_mcp_listeners(const std::vector<McpDecl>& decls,
                                             const std::optional<std::vector<listen_sockets::Listener>>& listeners);

// The Windows AI platform probes, each given the command runner; nothing is a probe that found
// nothing to report.
struct WindowsProbes {
  std::function<std::optional<json>(const machine::CommandRunner&)> windows_ai;
  std::function<std::optional<json>(const machine::CommandRunner&)> agent_connectors;
};

struct LocalAiReport {
  std::vector<local_ai::InstalledRuntime> installed;
  std::vector<local_ai::LocalRuntime> running;
  std::vector<McpListener> listeners;
  std::optional<json> windows_ai;
  std::optional<json> agent_connectors;
  std::string probe;  // "ok", or "unavailable" when the probe gave neither sockets nor processes
};

// The whole report over the view. The Windows probes run, on threads of their own, only when
// given; one that fails gives nothing.
LocalAiReport collect(const machine::View& view, const std::optional<WindowsProbes>& windows = std::nullopt);

json to_json(const McpListener& listener);

}  // namespace ai_runtime
