// The device inventory's commands on four fake homes (empty, realistic, at the limits, and
// with files planted where the inventory reads), as the bridge runs them: the process's HOME,
// the machine's own programs (lsof, ss, ps) and the loopback tag-list port. Prints the median
// and p95 time of each command per home, and the model name scan against its 2-second budget.
// Run through bench/inventory.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "inventory_commands.h"
#include "local_model_names.h"
#include "machine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double SCAN_BUDGET_MS = 2000;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void touch(const fs::path& path) { write(path, ""); }

// MCP declarations: `count` servers, a third of them on local URLs, the rest launched.
std::string mcp_servers(int count, const std::string& prefix) {
  std::string out = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    const std::string name = "\"" + prefix + std::to_string(i) + "\"";
    if (i % 3 == 0) {
      out += name + ":{\"url\":\"http://localhost:" + std::to_string(3000 + i) + "/sse\"}";
    } else {
      out += name + ":{\"command\":\"npx\",\"args\":[\"-y\",\"@acme/server-" + std::to_string(i) +
             "@1.2.3\"],\"env\":{\"API_TOKEN\":\"x\"}}";
    }
  }
  return out + "}";
}

void agent_files(const fs::path& home, int servers, int projects) {
  std::string claude = "{\"mcpServers\":" + mcp_servers(servers, "g") + ",\"projects\":{";
  for (int p = 0; p < projects; ++p) {
    if (p > 0) claude += ",";
    claude += "\"/work/p" + std::to_string(p) + "\":{\"mcpServers\":" + mcp_servers(servers / 2, "p") + "}";
  }
  write(home / ".claude.json", claude + "}}");
  write(home / ".cursor/mcp.json", "{\"mcpServers\":" + mcp_servers(servers, "c") + "}");
  write(home / ".claude/settings.json", R"({"model": "claude-sonnet-4"})");
  write(home / ".codex/config.toml", "model = \"gpt-5\"\nmodel_provider = \"azure\"\n");
  write(home / ".aider.conf.yml", "model: 'sonnet'\n");
}

void model_stores(const fs::path& home, int ollama, int lmstudio, int files, int hub) {
  const fs::path library = home / ".ollama/models/manifests/registry.ollama.ai/library";
  for (int i = 0; i < ollama; ++i) touch(library / ("model-" + std::to_string(i)) / "latest");
  for (int i = 0; i < lmstudio; ++i) {
    const fs::path model =
        home / ".lmstudio/models" / ("publisher-" + std::to_string(i % 20)) / ("Model-" + std::to_string(i) + "-GGUF");
    touch(model / ("model-" + std::to_string(i) + ".Q4_K_M.gguf"));
  }
  for (int i = 0; i < files; ++i)
    touch(home / ".local/share/nomic.ai/GPT4All" / ("model-" + std::to_string(i) + ".gguf"));
  for (int i = 0; i < hub; ++i)
    fs::create_directories(home / ".cache/huggingface/hub" / ("models--org--repo-" + std::to_string(i)));
  touch(home / ".lmstudio/bin/lms");
}

// Keys at rest, accounts, a browser profile and agent session trees.
void footprint(const fs::path& home, int extensions, int code_dirs, int sessions) {
  const std::string key = "AIza" + std::string(35, 'k');
  write(home / ".zshrc", "export PATH=$HOME/bin:$PATH\nexport GEMINI_API_KEY=" + key + "\n");
  write(home / ".bashrc", std::string(200'000, '#') + "\n");
  write(home / ".config/gh/hosts.yml", "github.com:\n    user: octo\n");
  touch(home / ".codex/auth.json");
  for (int i = 0; i < extensions; ++i) {
    write(home / ".config/google-chrome/Default/Extensions" / ("ext" + std::to_string(i)) / "1.0_0/manifest.json",
          R"({"name": "__MSG_name__", "permissions": ["storage"]})");
    write(home / ".config/google-chrome/Default/Extensions" / ("ext" + std::to_string(i)) /
              "1.0_0/_locales/en/messages.json",
          R"({"name": {"message": "ChatGPT helper"}})");
  }
  for (int i = 0; i < code_dirs; ++i) {
    write(home / "code" / ("app" + std::to_string(i)) / ".env", "GEMINI_API_KEY=" + key + "\n");
    write(home / "code" / ("app" + std::to_string(i)) / ".env.local", "X=1\n");
  }
  for (int i = 0; i < sessions; ++i) {
    touch(home / ".claude/projects" / ("p" + std::to_string(i)) / "s.jsonl");
    touch(home / ".codex/sessions/2026/03" / std::to_string(i % 28) / ("r" + std::to_string(i) + ".jsonl"));
  }
}

// Files planted where the inventory reads: a sparse ~/.claude.json of 10 GiB, a shell file
// linked to a kernel file that never ends, a FIFO and a directory in place of configuration.
void planted(const fs::path& home) {
  fs::create_directories(home / ".config/gh");
  touch(home / ".claude.json");
  fs::resize_file(home / ".claude.json", std::uintmax_t{10} << 30);
  fs::create_symlink("/proc/self/pagemap", home / ".zshrc");
  fs::create_symlink("/proc/self/status", home / ".aider.conf.yml");
  mkfifo((home / ".config/gh/hosts.yml").c_str(), 0600);
  fs::create_directories(home / ".cursor/mcp.json");
}

struct Home {
  std::string name;
  fs::path path;
};

std::vector<Home> make_homes(const fs::path& root) {
  std::vector<Home> homes = {{"empty", root / "empty"},
                             {"realistic", root / "realistic"},
                             {"limits", root / "limits"},
                             {"planted", root / "planted"}};
  fs::create_directories(homes[0].path);
  agent_files(homes[1].path, 12, 6);
  model_stores(homes[1].path, 15, 12, 5, 20);
  footprint(homes[1].path, 25, 10, 40);
  // Past every bound of the scan: more than 1,000 entries in a listing, more than 5,000 reads.
  agent_files(homes[2].path, 300, 100);
  model_stores(homes[2].path, 1200, 1500, 1500, 3000);
  footprint(homes[2].path, 150, 250, 3000);
  planted(homes[3].path);
  return homes;
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

Figures measure(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  body();  // a first, uncounted run warms the caches of the file system and the programs
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(ms);
  const auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  return {at(0.5), at(0.95)};
}

struct Command {
  const char* name;
  std::function<Result<nlohmann::json>()> run;
  // The patch listing does not read the home and takes seconds: a few runs on one home say enough.
  bool per_home = true;
};

constexpr int PATCH_RUNS = 3;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path root = fs::temp_directory_path() / ("zelvor-inventory-bench-" + std::to_string(getpid()));
  const std::vector<Home> homes = make_homes(root);
  const std::vector<Command> commands = {
      {"device_mcp", inventory_commands::device_mcp},
      {"device_ai_assets", inventory_commands::device_ai_assets},
      {"device_ai_tools", inventory_commands::device_ai_tools},
      {"device_browsers", inventory_commands::device_browsers},
      {"device_accounts", [] { return inventory_commands::device_accounts(std::nullopt); }},
      {"device_ai_shadow", inventory_commands::device_ai_shadow},
      {"device_agent_activity", inventory_commands::device_agent_activity},
      {"os_patch_status", inventory_commands::os_patch_status, false},
  };

  std::printf("%d runs per figure, times in ms\n\n", runs);
  std::printf("%-24s %-10s %10s %10s\n", "command", "home", "median", "p95");
  for (const Command& command : commands) {
    for (const Home& home : homes) {
      setenv("HOME", home.path.c_str(), 1);
      if (const auto probe = command.run(); !probe) {
        std::printf("%-24s %-10s %21s\n", command.name, home.name.c_str(), probe.error().c_str());
        break;
      }
      const Figures f = measure(command.per_home ? runs : std::min(runs, PATCH_RUNS), [&] { (void)command.run(); });
      std::printf("%-24s %-10s %10.1f %10.1f\n", command.name, command.per_home ? home.name.c_str() : "any", f.median,
                  f.p95);
      if (!command.per_home) break;
    }
  }

  // The planted home's sparse 10 GiB file and endless kernel file would show here if read.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak memory of the commands: %ld MiB\n", usage.ru_maxrss / 1024);

  // The model name scan alone, as the worker of device_ai_assets runs it, against its budget.
  std::printf("\nmodel name scan (worker of device_ai_assets), budget %.0f ms\n", SCAN_BUDGET_MS);
  for (const Home& home : homes) {
    setenv("HOME", home.path.c_str(), 1);
    bool timed_out = false;
    bool truncated = false;
    const Figures f = measure(runs, [&] {
      const auto safety = local_model_names::collect(machine::real_view());
      timed_out = safety.timed_out;
      truncated = safety.truncated;
    });
    std::printf("%-10s median %7.1f  p95 %7.1f  %s%s%s\n", home.name.c_str(), f.median, f.p95,
                f.p95 <= SCAN_BUDGET_MS ? "within budget" : "OVER BUDGET", truncated ? ", truncated" : "",
                timed_out ? ", timed out" : "");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
