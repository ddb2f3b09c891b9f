#include "local_ai.h"

#include <gtest/gtest.h>

#include <set>

#include "fake_machine.h"

using listen_sockets::Exposure;
using listen_sockets::Listener;
using local_ai::json;

namespace {

// A view where exactly the given paths exist and the given files can be read.
machine::View paths_view(std::string os, std::set<std::string> paths, std::map<std::string, std::string> files = {},
                         FakeEnv env = {}) {
  return {
      .os = std::move(os),
      .home = "/home/u",
      .env = env.reader(),
      .read_file = fake_machine::files(std::move(files)),
      .path_kind =
          [paths](const std::string& p) {
            return paths.contains(p) ? machine::PathKind::File : machine::PathKind::Missing;
          },
  };
}

json installed_json(const machine::View& view) {
  json out = json::array();
  for (const auto& r : local_ai::installed_runtimes(view)) out.push_back(local_ai::to_json(r));
  return out;
}

std::string plist(const std::string& version) {
  return "<dict>\n  <key>CFBundleShortVersionString</key>\n  <string>" + version + "</string>\n</dict>";
}

json running_json(const std::optional<std::vector<Listener>>& listeners,
                  const std::optional<std::vector<std::string>>& procs) {
  json out = json::array();
  for (const auto& r : local_ai::running_runtimes(listeners, procs)) out.push_back(local_ai::to_json(r));
  return out;
}

}  // namespace

TEST(LocalAi, InstalledOnMacosByBundleAndPath) {
  const auto view = paths_view(
      "darwin",
      {"/Applications/Ollama.app", "/opt/homebrew/bin/ollama", "/home/u/Applications/Ollama.app",
       "/home/u/Applications/LM Studio.app", "/home/u/.lmstudio/bin/lms", "/home/u/text-generation-webui/server.py",
       "/usr/libexec/docker/cli-plugins/docker-model", "/usr/bin/WinMLServer", "/home/u/gpt4all/bin/chat"},
      {{"/home/u/Applications/Ollama.app/Contents/Info.plist", plist("9.9.9")},
       {"/Applications/Ollama.app/Contents/Info.plist", plist("0.6.5")},
       {"/home/u/Applications/LM Studio.app/Contents/Info.plist", plist("beta 1")}});
  EXPECT_EQ(installed_json(view), json::parse(R"([
    {"runtime": "ollama", "via": ["app", "path"], "version": "0.6.5"},
    {"runtime": "lmstudio", "via": ["app", "path"], "version": null},
    {"runtime": "text-generation-webui", "via": ["install-dir"], "version": null},
    {"runtime": "docker-model-runner", "via": ["cli-plugin"], "version": null}
  ])"));
}

TEST(LocalAi, InstalledOnLinuxAndWindows) {
  // Linux: no application folders; the installers' own places count.
  const auto linux_view = paths_view(
      "linux", {"/Applications/Ollama.app", "/usr/local/bin/ollama", "/usr/share/ollama", "/opt/Jan/jan",
                "/home/u/gpt4all/bin/chat", "/usr/lib/docker/cli-plugins/docker-model", "/home/u/bin/llamafile"});
  EXPECT_EQ(installed_json(linux_view), json::parse(R"([
    {"runtime": "ollama", "via": ["install-dir", "path"], "version": null},
    {"runtime": "llamafile", "via": ["path"], "version": null},
    {"runtime": "jan", "via": ["app"], "version": null},
    {"runtime": "gpt4all", "via": ["app"], "version": null},
    {"runtime": "docker-model-runner", "via": ["cli-plugin"], "version": null}
  ])"));

  // Windows: ".exe" names on PATH split at ";", LOCALAPPDATA, and winml-server.
  const auto windows_view = paths_view(
      "win32",
      {"C:/Tools/WinMLServer.exe", "C:/Tools/ollama", "C:/Local/Programs/LM Studio/LM Studio.exe",
       "/home/u/AppData/Local/Programs/Ollama/ollama.exe", "/home/u/gpt4all/bin/chat.exe", "/usr/bin/vllm.exe"},
      {}, FakeEnv{{{"Path", "C:/Tools\\;;"}, {"LOCALAPPDATA", "C:/Local"}}});
  EXPECT_EQ(installed_json(windows_view), json::parse(R"([
    {"runtime": "lmstudio", "via": ["app"], "version": null},
    {"runtime": "gpt4all", "via": ["app"], "version": null},
    {"runtime": "winml-server", "via": ["path"], "version": null}
  ])"));
  // Without LOCALAPPDATA the home's AppData/Local stands in.
  const auto default_local = paths_view("win32", {"/home/u/AppData/Local/Programs/Ollama/ollama.exe"});
  EXPECT_EQ(installed_json(default_local)[0]["runtime"], "ollama");
}

TEST(LocalAi, SearchPathWithoutPathIsTheBuiltInDirectories) {
  std::vector<std::string> asked;
  machine::View view = paths_view("darwin", {});
  view.path_kind = [&asked](const std::string& p) {
    if (p.ends_with("/vllm")) asked.push_back(p);
    return machine::PathKind::Missing;
  };
  local_ai::installed_runtimes(view);
  EXPECT_EQ(asked, (std::vector<std::string>{"/opt/homebrew/bin/vllm", "/usr/local/bin/vllm", "/usr/bin/vllm",
                                             "/home/u/.local/bin/vllm", "/home/u/bin/vllm"}));
  // PATH first, trailing separators trimmed when joining, repeats searched once.
  asked.clear();
  view.env = FakeEnv{{{"PATH", "/x/:/usr/bin::/x/"}}}.reader();
  local_ai::installed_runtimes(view);
  EXPECT_EQ(asked, (std::vector<std::string>{"/x/vllm", "/usr/bin/vllm", "/opt/homebrew/bin/vllm",
                                             "/usr/local/bin/vllm", "/home/u/.local/bin/vllm", "/home/u/bin/vllm"}));
}

TEST(LocalAi, PlistVersion) {
  EXPECT_EQ(local_ai::plist_version(plist(" 0.6.5 ")), "0.6.5");
  EXPECT_EQ(local_ai::plist_version(plist("1.2.3-rc.1+b7")), "1.2.3-rc.1+b7");
  EXPECT_EQ(local_ai::plist_version(plist("beta 1")), std::nullopt);
  EXPECT_EQ(local_ai::plist_version(plist("1" + std::string(32, '0'))), std::nullopt);  // 33 characters
  EXPECT_EQ(local_ai::plist_version(plist("1" + std::string(31, '0'))), "1" + std::string(31, '0'));
  EXPECT_EQ(local_ai::plist_version("<key>CFBundleVersion</key><string>5</string>"), std::nullopt);
}

TEST(LocalAi, RunningByProcessNameAndPort) {
  const Listener ollama_loop{"ollama", "1", Exposure::Loopback, 11434};
  const Listener any_net{"node", "2", Exposure::Network, 11434};
  EXPECT_EQ(running_json(std::vector{ollama_loop, any_net}, std::nullopt), json::parse(R"([
    {"bind": "network", "detectedBy": ["process", "port"], "listening": "network", "ports": [11434],
     "running": true, "runtime": "ollama"}
  ])"));

  // A process without a listener: listening "none" with a listener list, null without one.
  EXPECT_EQ(running_json(std::vector<Listener>{}, std::vector<std::string>{"ollama"})[0],
            json::parse(R"({"bind": "unknown", "detectedBy": ["process"], "listening": "none", "ports": [],
                            "running": true, "runtime": "ollama"})"));
  EXPECT_EQ(running_json(std::nullopt, std::vector<std::string>{"ollama"})[0]["listening"], nullptr);

  // Port 8080 needs a name; 12434 counts alone.
  EXPECT_EQ(running_json(std::vector<Listener>{{"node", "3", Exposure::Loopback, 8080}}, std::nullopt), json::array());
  const auto docker = running_json(std::vector<Listener>{{"node", "3", Exposure::Loopback, 12434}}, std::nullopt);
  ASSERT_EQ(docker.size(), 1u);
  EXPECT_EQ(docker[0]["runtime"], "docker-model-runner");
  EXPECT_EQ(docker[0]["detectedBy"], json::array({"port"}));
  EXPECT_EQ(docker[0]["bind"], "loopback");

  // Suffix and prefix matches; an empty name matches nothing.
  const auto by_shape =
      running_json(std::nullopt, std::vector<std::string>{"tiny.llamafile", "koboldcpp-linux-x64", ""});
  ASSERT_EQ(by_shape.size(), 2u);
  EXPECT_EQ(by_shape[0]["runtime"], "llamafile");
  EXPECT_EQ(by_shape[1]["runtime"], "koboldcpp");

  // A name match lists every port of that process's listeners; winml-server runs anywhere.
  const auto winml = running_json(std::vector<Listener>{{"winmlserver", "4", Exposure::Loopback, 8080},
                                                        {"winmlserver", "4", Exposure::Loopback, 8081}},
                                  std::nullopt);
  ASSERT_EQ(winml.size(), 1u);
  EXPECT_EQ(winml[0]["ports"], json::array({8080, 8081}));
}
