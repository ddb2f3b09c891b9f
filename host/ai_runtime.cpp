#include "ai_runtime.h"

#include <algorithm>
#include <future>
#include <set>
#include <system_error>

#include "json_text.h"
#include "mcp_inventory.h"
#include "utf8.h"
#include "whatwg_url.h"

namespace ai_runtime {

namespace {

// Host names of a URL that mean this machine, as the URL parser serializes them.
constexpr std::string_view LOCAL_HOSTS[] = {"localhost", "127.0.0.1", "0.0.0.0", "[::1]", "::1"};

std::optional<std::string> optional_string(const json& declaration, std::string_view key) {
  const std::string* value = json_text::string_member(declaration, key);
  return value ? std::optional(*value) : std::nullopt;
}

std::string transport_of(const McpDecl& decl, const whatwg_url::Url& url) {
  const std::string path = utf8::lower(url.pathname());
  const bool sse = decl.type == "sse" || decl.transport == "sse" || path.ends_with("/sse") || path.ends_with("/sse/");
  return sse ? "sse" : "http";
}

using Probe = std::function<std::optional<json>(const machine::CommandRunner&)>;

// Runs a probe on a thread of its own (on the caller's, when the system has no thread to give);
// an exception in it gives nothing.
std::future<std::optional<json>> start_probe(const Probe& probe, const machine::CommandRunner& run) {
  const auto body = [&probe, &run]() -> std::optional<json> {
    if (!probe) return std::nullopt;
    try {
      return probe(run);
    } catch (...) {
      return std::nullopt;
    }
  };
  try {
    return std::async(std::launch::async, body);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, body);
  }
}

std::optional<json> result_of(std::future<std::optional<json>>& probe) {
  if (!probe.valid()) return std::nullopt;
  try {
    return probe.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<McpDecl> mcp_decls(const std::string& home, const machine::FileReader& read_file) {
  std::vector<McpDecl> out;
  std::set<std::string> seen;
  mcp_inventory::for_each_server_object(home, read_file, [&](const json& servers, std::string_view scope) {
    for (const auto& [name, declaration] : servers.items()) {  // ascending key order
      if (name.empty()) continue;
      // The key is taken before the declaration is looked at: a first one without a URL hides
      // a later one of the same scope and name, as in the MCP inventory.
      if (!seen.insert(std::string(scope) + ":" + name).second) continue;
      const std::string* url = json_text::string_member(declaration, "url");
      if (url == nullptr) continue;
      out.push_back({name, std::string(scope), *url, optional_string(declaration, "type"),
                     optional_string(declaration, "transport")});
    }
  });
  return out;
}

std::vector<McpListener> local_mcp_listeners(const std::vector<McpDecl>& decls,
                                             const std::optional<std::vector<listen_sockets::Listener>>& listeners) {
  std::vector<McpListener> out;
  for (const McpDecl& decl : decls) {
    const auto url = whatwg_url::parse(decl.url);
    if (!url || (url->scheme != "http" && url->scheme != "https")) continue;
    const std::string host = utf8::lower(url->hostname());
    if (std::ranges::find(LOCAL_HOSTS, host) == std::end(LOCAL_HOSTS)) continue;
    const uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
    std::optional<bool> running;
    if (listeners) {
      running = std::ranges::any_of(*listeners, [&](const listen_sockets::Listener& l) { return l.port == port; });
    }
    out.push_back({decl.name, decl.scope, transport_of(decl, *url), port, running});
  }
  return out;
}

LocalAiReport collect(const machine::View& view, const std::optional<WindowsProbes>& windows) {
  std::future<std::optional<json>> windows_ai, agent_connectors;
  if (windows) {
    windows_ai = start_probe(windows->windows_ai, view.run);
    agent_connectors = start_probe(windows->agent_connectors, view.run);
  }
  const listen_sockets::Sockets sockets = listen_sockets::probe_sockets(view.run, view.os, view.read_file);
  LocalAiReport report;
  report.installed = local_ai::installed_runtimes(view);
  report.running = local_ai::running_runtimes(sockets.listeners, sockets.procs);
  report.listeners = local_mcp_listeners(mcp_decls(view.home, view.read_file), sockets.listeners);
  report.windows_ai = result_of(windows_ai);
  report.agent_connectors = result_of(agent_connectors);
  report.probe = !sockets.listeners && !sockets.procs ? "unavailable" : "ok";
  return report;
}

json to_json(const McpListener& listener) {
  return {{"name", listener.name},
          {"port", listener.port},
          {"running", listener.running ? json(*listener.running) : json(nullptr)},
          {"scope", listener.scope},
          {"transport", listener.transport}};
}

}  // namespace ai_runtime
