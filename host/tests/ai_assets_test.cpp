#include "ai_assets.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "inventory_commands.h"
#include "json_text.h"
#include "loopback_server.h"

using ai_assets::json;
using namespace std::chrono_literals;

namespace {

json sorted_models(json models) {
  std::sort(models.begin(), models.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return models;
}

}  // namespace

TEST(AiAssets, ConfigValues) {
  struct Case {
    const char* text;
    const char* key;
    char separator;
    std::optional<std::string> expected;
  } cases[] = {
      {"model = \"gpt-5\"\nmodel_provider = \"azure\"", "model", '=', "gpt-5"},
      {"model_reasoning = \"high\"\nmodel = o3", "model", '=', "o3"},
      {"model_provider = \"azure\"", "model", '=', std::nullopt},
      {"model = ''\nmodel = x", "model", '=', "x"},
      {"model = \"\"", "model", '=', std::nullopt},
      {"model: 'sonnet'", "model", ':', "sonnet"},
      {"model:", "model", ':', std::nullopt},
      {"model = \"'both'\"", "model", '=', "both"},
      {"model = \" spaced \"\r\n", "model", '=', "spaced"},
      {"  model   =   a  \r\nmodel = b", "model", '=', "a"},
      {"# model = commented\n[profile]\nmodel = nested", "model", '=', "nested"},  // sections are not read
      {"model = a", "model", ':', std::nullopt},
      {"", "model", '=', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_assets::cfg_val(c.text, c.key, c.separator), c.expected) << c.text;
}

TEST(AiAssets, ProvidersOfTheAgentTools) {
  TempTree home;
  home.write(".codex/config.toml", "model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n");
  home.write(".aider.conf.yml", "");
  home.write(".claude/settings.json", "[]");
  EXPECT_EQ(ai_assets::providers(fake_machine::over(home)), json::parse(R"([
    {"agent": "claude", "model": null, "provider": "Anthropic", "source": "settings.json"},
    {"agent": "codex", "model": "gpt-5", "provider": "OpenAI", "source": "config.toml"},
    {"agent": "aider", "model": null, "provider": "Aider", "source": "aider.conf.yml"}
  ])"));
  home.write(".claude/settings.json", "{not json");
  EXPECT_EQ(ai_assets::providers(fake_machine::over(home)).size(), 2u);

  // Without HOME every path starts at the root.
  std::vector<std::string> asked;
  machine::View rootless{.home = "", .read_file = [&asked](const std::string& p, file_reader::Cap cap) {
                           asked.push_back(p);
                           return fake_machine::no_file(p, cap);
                         }};
  EXPECT_EQ(ai_assets::providers(rootless), json::array());
  EXPECT_EQ(asked, (std::vector<std::string>{"/.claude/settings.json", "/.codex/config.toml", "/.aider.conf.yml"}));
}

TEST(AiAssets, LocalModelsOfTheOllamaAndLmStudioStores) {
  TempTree home;
  const std::string library = ".ollama/models/manifests/registry.ollama.ai/library/";
  home.mkdir(library + "llama3");
  home.write(library + ".hidden", "");
  home.write(library + "plain-file", "");
  home.mkdir(".lmstudio/models/acme");
  home.write(".lmstudio/models/readme.txt", "");
  home.mkdir("elsewhere/target");
  std::filesystem::create_directory_symlink(home.path("elsewhere/target"), home.path(".lmstudio/models/linked"));
  std::filesystem::create_symlink(home.path("elsewhere/none"), home.path(".lmstudio/models/dangling"));
  home.mkdir(".cache/lm-studio/models/acme");
  EXPECT_EQ(sorted_models(ai_assets::local_models(fake_machine::over(home))), sorted_models(json::parse(R"([
    {"name": "llama3", "runtime": "ollama"},
    {"name": ".hidden", "runtime": "ollama"},
    {"name": "plain-file", "runtime": "ollama"},
    {"name": "acme", "runtime": "lmstudio"},
    {"name": "linked", "runtime": "lmstudio"},
    {"name": "acme", "runtime": "lmstudio"}
  ])")));
}

// Model stores of more entries than any store holds, as anything running as the user can fill
// one: each is listed only as far as a listing goes, so the reply stays bounded.
TEST(AiAssets, CrowdedModelStoresGiveABoundedList) {
  TempTree home;
  machine::View view = fake_machine::over(home);
  const fake_machine::Crowded crowded{.count = 3 * machine::LISTING_MAX, .kind = machine::EntryKind::Directory};
  view.list_dir = crowded.lister({home.path(".ollama/models/manifests/registry.ollama.ai/library"),
                                  home.path(".lmstudio/models"), home.path(".cache/lm-studio/models")},
                                 view.list_dir);
  EXPECT_EQ(ai_assets::local_models(view).size(), 3 * machine::LISTING_MAX);
  EXPECT_EQ(*crowded.reads, 3 * machine::LISTING_MAX);
}

// The whole report over a fake home, fake programs and a fake tag-list server on loopback.
TEST(AiAssets, ReportOfAFakeDevice) {
  TempTree home;
  home.write(".claude/settings.json", R"({"model": "claude-opus"})");
  home.write(".codex/config.toml", "model = \"gpt-5\"\nmodel_provider = \"azure\"\n");
  home.mkdir(".ollama/models/manifests/registry.ollama.ai/library/llama3");
  home.write(".ollama/models/manifests/registry.ollama.ai/library/llama3/8b", "{}");
  home.mkdir(".lmstudio/models/acme/Tiny-8B-GGUF");
  home.write(".lmstudio/models/acme/Tiny-8B-GGUF/Tiny-8B-abliterated.Q4_K_M.gguf", "");
  home.write(".lmstudio/bin/lms", "");
  home.write(".claude.json", R"({"mcpServers": {"local-docs": {"url": "http://localhost:3333/sse"},
                                                "remote": {"url": "https://mcp.example.com/"}}})");
  fake_machine::Programs programs;
  programs.outputs["lsof"] =
      "node 5 u 3u IPv4 0x1 0t0 TCP 127.0.0.1:3333 (LISTEN)\n"
      "ollama 6 u 3u IPv4 0x1 0t0 TCP 127.0.0.1:11434 (LISTEN)\n"
      "LM\\x20Studio 7 u 3u IPv6 0x1 0t0 TCP *:1234 (LISTEN)\n";
  programs.outputs["ss"] = "";
  programs.outputs["ps"] = "5 node\n6 /usr/local/bin/ollama\n7 LM Studio\n";

  const std::string tags = R"({"models":[{"name":"llama3:8b"},{"name":"tiny-uncensored:1b"}]})";
  LoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(tags.size()) + "\r\n\r\n" + tags});
  ASSERT_TRUE(server.ok());

  const auto key = content_hash::key_for_token("install-token");
  const ai_assets::Sources sources{
      .view = fake_machine::over(home, "linux", {}, programs),
      .tenant_key = key,
      .keys_at_rest =
          [](const machine::View& view, const ai_assets::Hasher& hash) {
            return json::array({{{"path", hash(view.home + "/.env")}}});
          },
      .fetch_tags =
          [&server](std::chrono::milliseconds budget) {
            return local_model_names::fetch_ollama_tags_loopback(budget, server.port());
          },
  };
  const json report = ai_assets::report(sources);
  json expected = json::parse(R"({
    "providers": [
      {"agent": "claude", "model": "claude-opus", "provider": "Anthropic", "source": "settings.json"},
      {"agent": "codex", "model": "gpt-5", "provider": "azure", "source": "config.toml"}
    ],
    "localModels": [{"name": "llama3", "runtime": "ollama"}, {"name": "acme", "runtime": "lmstudio"}],
    "localRuntimes": [
      {"bind": "loopback", "detectedBy": ["process", "port"], "listening": "loopback", "ports": [11434],
       "running": true, "runtime": "ollama"},
      {"bind": "network", "detectedBy": ["process"], "listening": "network", "ports": [1234],
       "running": true, "runtime": "lmstudio"}
    ],
    "localRuntimesInstalled": [{"runtime": "lmstudio", "via": ["path"], "version": null}],
    "localMcpListeners": [{"name": "local-docs", "port": 3333, "running": true, "scope": "claude", "transport": "sse"}],
    "runtimeProbe": "ok",
    "localModelSafety": {
      "basis": "name", "count": 2, "safetyRemovedByName": true, "timedOut": false, "truncated": false,
      "sources": [{"models": 2, "runtime": "ollama", "safetyRemovedByName": 1},
                  {"models": 1, "runtime": "lmstudio", "safetyRemovedByName": 1}]
    },
    "summary": {"installedLocalRuntimes": 1, "localModelsSafetyRemovedByName": 2, "networkLocalRuntimes": 1,
                "runningLocalRuntimes": 2}
  })");
  expected["apiKeysAtRest"] = json::array({{{"path", content_hash::hash_with_key(key, home.root() + "/.env")}}});
  EXPECT_EQ(report, expected);
  EXPECT_EQ(server.requests().size(), 1u);
  // Keys come out in ascending order, as the page and the console read them.
  const std::string text = json_text::compact(report);
  EXPECT_LT(text.find("\"apiKeysAtRest\""), text.find("\"localMcpListeners\""));
  EXPECT_LT(text.find("\"runtimeProbe\""), text.find("\"summary\""));
}

TEST(AiAssets, WindowsPartsAppearOnlyWithTheirProbes) {
  TempTree home;
  ai_assets::Sources sources{.view = fake_machine::over(home, "win32")};
  json report = ai_assets::report(sources);
  EXPECT_FALSE(report.contains("windowsAi"));
  EXPECT_FALSE(report.contains("agentConnectors"));
  EXPECT_FALSE(report["summary"].contains("agentConnectors"));
  EXPECT_EQ(report["runtimeProbe"], "unavailable");
  EXPECT_EQ(report["apiKeysAtRest"], json::array());
  // A scan that fails costs only its own part.
  sources.fetch_tags = [](std::chrono::milliseconds) -> std::optional<local_model_names::Tags> {
    throw std::runtime_error("scan failed");
  };
  sources.windows = ai_runtime::WindowsProbes{
      .windows_ai = [](const machine::CommandRunner&) -> std::optional<json> {
        return json{{"npu", false}};
      },
      .agent_connectors = [](const machine::CommandRunner&) -> std::optional<json> {
        return json{{"items", 1}};
      },
  };
  report = ai_assets::report(sources);
  EXPECT_EQ(report["windowsAi"], json({{"npu", false}}));
  EXPECT_EQ(report["agentConnectors"], json({{"items", 1}}));
  EXPECT_EQ(report["summary"]["agentConnectors"], nullptr);  // the value has no "count"
  EXPECT_FALSE(report.contains("localModelSafety"));
  EXPECT_EQ(report["summary"]["localModelsSafetyRemovedByName"], 0);
}

// The command as the bridge runs it: the real machine's programs, the HOME of the process.
TEST(AiAssets, CommandReadsTheHomeAndTheRealSockets) {
  TempTree home;
  home.write(".aider.conf.yml", "model: 'sonnet'\n");
  setenv("HOME", home.root().c_str(), 1);
  const auto reply = inventory_commands::device_ai_assets();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->at("providers"), json::parse(R"([{"agent": "aider", "model": "sonnet", "provider": "Aider",
                                                    "source": "aider.conf.yml"}])"));
  EXPECT_EQ(reply->at("runtimeProbe"), "ok");  // lsof, ss and ps run on this machine
  EXPECT_TRUE(reply->contains("localModelSafety"));
  for (const char* key :
       {"apiKeysAtRest", "localMcpListeners", "localModels", "localRuntimes", "localRuntimesInstalled"}) {
    EXPECT_TRUE(reply->at(key).is_array()) << key;
  }
}
