#include "ai_runtime.h"

#include <gtest/gtest.h>

#include "fake_machine.h"

using ai_runtime::json;
using listen_sockets::Exposure;
using listen_sockets::Listener;

namespace {

json listeners_json(const std::vector<ai_runtime::McpListener>& listeners) {
  json out = json::array();
  for (const auto& l : listeners) out.push_back(ai_runtime::to_json(l));
  return out;
}

std::vector<ai_runtime::McpDecl> decl(const std::string& url, std::optional<std::string> type = std::nullopt,
                                      std::optional<std::string> transport = std::nullopt) {
  return {{"s", "claude", url, std::move(type), std::move(transport)}};
}

const std::vector<Listener> ON_3333 = {{"node", "5", Exposure::Network, 3333}};

}  // namespace

TEST(AiRuntime, McpDeclarationsFromTheAgentFiles) {
  TempTree home;
  home.write(".claude.json", R"({
    "mcpServers": {
      "docs": {"url": "http://localhost:3333/sse"},
      "no-url": {"command": "npx"},
      "": {"url": "http://localhost:1/"}
    },
    "projects": {
      "/b": {"mcpServers": {"docs": {"url": "http://localhost:9/"}, "no-url": {"url": "http://localhost:9/"},
                            "typed": {"url": "http://127.0.0.1/mcp", "type": "sse", "transport": 5}}},
      "/a": {"mcpServers": {"typed": {"url": "http://127.0.0.1:7/", "transport": "sse"}, "num": {"url": 5}}}
    }
  })");
  home.write(".cursor/mcp.json", R"({"mcpServers": {"docs": {"url": "https://[::1]/x"}, "bad": 7}})");
  const auto decls = ai_runtime::mcp_decls(home.root(), file_reader::read_text);
  std::vector<std::string> got;
  for (const auto& d : decls) {
    got.push_back(d.scope + ":" + d.name + " " + d.url + " " + d.type.value_or("-") + " " + d.transport.value_or("-"));
  }
  // Global first, projects in ascending order (/a before /b), Cursor last; a first declaration
  // without a URL still hides a later one of its name.
  EXPECT_EQ(got,
            (std::vector<std::string>{"claude:docs http://localhost:3333/sse - -",
                                      "claude:typed http://127.0.0.1:7/ - sse", "cursor:docs https://[::1]/x - -"}));
  // Files that are missing or not JSON contribute nothing.
  TempTree broken;
  broken.write(".claude.json", "{not json");
  EXPECT_TRUE(ai_runtime::mcp_decls(broken.root(), file_reader::read_text).empty());
}

TEST(AiRuntime, LocalMcpListenersByUrl) {
  struct Case {
    std::vector<ai_runtime::McpDecl> decls;
    json expected;  // null: no listener
  } cases[] = {
      {decl("http://localhost:3333/sse"), {{"port", 3333}, {"transport", "sse"}, {"running", true}}},
      {decl("http://127.0.0.1/mcp"), {{"port", 80}, {"transport", "http"}, {"running", false}}},
      {decl("https://127.0.0.1/mcp"), {{"port", 443}, {"transport", "http"}, {"running", false}}},
      {decl("http://0.0.0.0:3333/SSE/"), {{"port", 3333}, {"transport", "sse"}, {"running", true}}},
      {decl("http://[::1]:3333/x", "sse"), {{"port", 3333}, {"transport", "sse"}, {"running", true}}},
      {decl("http://LocalHost:3333/x", std::nullopt, "sse"), {{"port", 3333}, {"transport", "sse"}, {"running", true}}},
      {decl("http://127.1:3333/"),
       {{"port", 3333}, {"transport", "http"}, {"running", true}}},  // the parser's 127.0.0.1
      {decl("http://localhost:80/"), {{"port", 80}, {"transport", "http"}, {"running", false}}},
      {decl("http://my-laptop.local:3333/"), nullptr},
      {decl("http://127.0.0.2:3333/"), nullptr},
      {decl("ws://localhost:3333/"), nullptr},
      {decl("localhost:3333"), nullptr},
      {decl("http://localhost:99999/"), nullptr},
  };
  for (const auto& c : cases) {
    const json got = listeners_json(ai_runtime::local_mcp_listeners(c.decls, ON_3333));
    const std::string url = c.decls[0].url;
    if (c.expected.is_null()) {
      EXPECT_TRUE(got.empty()) << url;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << url;
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[0][key], value) << url << " " << key;
    EXPECT_EQ(got[0]["name"], "s");
    EXPECT_EQ(got[0]["scope"], "claude");
  }
  // Without a listener list nothing is known about running.
  EXPECT_EQ(listeners_json(ai_runtime::local_mcp_listeners(decl("http://localhost:3333/"), std::nullopt))[0]["running"],
            nullptr);
}

TEST(AiRuntime, CollectFeedsOneProbeToEveryPart) {
  TempTree home;
  home.write(".claude.json",
             R"({"projects": {"/p": {"mcpServers": {"local-docs": {"url": "http://localhost:3333/sse"}}}}})");
  home.write(".lmstudio/bin/lms", "");
  fake_machine::Programs programs;
  programs.outputs["lsof"] =
      "node 5 u 3u IPv4 0x1 0t0 TCP 127.0.0.1:3333 (LISTEN)\n"
      "ollama 6 u 3u IPv4 0x1 0t0 TCP *:11434 (LISTEN)\n";
  programs.outputs["ps"] = "5 node\n6 ollama\n";
  const auto report = ai_runtime::collect(fake_machine::over(home, "darwin", {}, programs));
  EXPECT_EQ(report.probe, "ok");
  ASSERT_EQ(report.installed.size(), 1u);
  EXPECT_EQ(report.installed[0].runtime, "lmstudio");
  ASSERT_EQ(report.running.size(), 1u);
  EXPECT_EQ(local_ai::to_json(report.running[0])["bind"], "network");
  EXPECT_EQ(listeners_json(report.listeners), json::parse(R"([
    {"name": "local-docs", "port": 3333, "running": true, "scope": "claude", "transport": "sse"}])"));
  EXPECT_FALSE(report.windows_ai);
  EXPECT_FALSE(report.agent_connectors);
  EXPECT_EQ(programs.calls->size(), 2u);  // the probe ran once

  // No source at all: the probe is unavailable and nothing runs.
  const auto nothing = ai_runtime::collect(fake_machine::over(home, "darwin"));
  EXPECT_EQ(nothing.probe, "unavailable");
  EXPECT_TRUE(nothing.running.empty());
  EXPECT_EQ(listeners_json(nothing.listeners)[0]["running"], nullptr);
}

TEST(AiRuntime, WindowsProbesRunBesideTheReportAndMayFail) {
  TempTree home;
  fake_machine::Programs programs;
  programs.outputs["probe-tool"] = "{\"count\": 2}";
  const ai_runtime::WindowsProbes probes{
      .windows_ai = [](const machine::CommandRunner&) -> std::optional<json> { throw std::runtime_error("broken"); },
      .agent_connectors = [](const machine::CommandRunner& run) -> std::optional<json> {
        return json::parse(*run("probe-tool", {}, std::chrono::milliseconds(100)));
      },
  };
  const auto report = ai_runtime::collect(fake_machine::over(home, "win32", {}, programs), probes);
  EXPECT_FALSE(report.windows_ai);
  EXPECT_EQ(report.agent_connectors, json::parse(R"({"count": 2})"));
}
