// The inventory commands, as the bridge runs them, over a home whose files an agent or anything
// else running as the user has replaced: a sparse file of 2 GiB, a link to a kernel file, a FIFO
// or a directory at each path the inventory reads. Each such file is skipped like a missing one,
// the files beside it are still read, and memory stays bounded.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory_commands.h"
#include "temp_tree.h"

using nlohmann::json;

namespace {

enum class Plant { Normal, Sparse, KernelLink, Fifo, Directory };

// Every file of the home the inventory reads whose content changes a reply, with a normal
// content that makes it show.
struct Planted {
  const char* path;
  const char* normal;
};
const Planted PLANTED[] = {
    {".claude.json", R"({"mcpServers": {"g": {"command": "npx", "args": ["g"]}},
                        "oauthAccount": {"emailAddress": "dev@example.com"}})"},
    {".config/gh/hosts.yml", "github.com:\n    user: octo\n"},
    {".aider.conf.yml", "model: sonnet\n"},
    {".zshrc", "export PPLX_KEY=pplx-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"},
    {".zelvor/mcp-pkg.json", R"({"v": 1, "entries": {}})"},
    {".mozilla/firefox/planted.default/extensions.json",
     R"({"addons": [{"type": "extension", "location": "app-profile", "id": "planted@x"}]})"},
    {".config/google-chrome/Default/Extensions/plantedid/1.0_0/manifest.json", R"({"name": "Planted"})"},
};

// Files that stay normal beside the planted ones.
const Planted BESIDE[] = {
    {".cursor/mcp.json", R"({"mcpServers": {"c": {"command": "npx", "args": ["c"]}}})"},
    {".codex/config.toml", "model = \"gpt-5\"\n"},
    {".codex/auth.json", "{}"},
    {".bashrc", "export PPLX_KEY=pplx-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"},
    {".mozilla/firefox/normal.default/extensions.json",
     R"({"addons": [{"type": "extension", "location": "app-profile", "id": "normal@x"}]})"},
    {".config/google-chrome/Default/Extensions/normalid/1.0_0/manifest.json", R"({"name": "Normal"})"},
};

constexpr off_t TWO_GIB = off_t{2} << 30;

void plant(const TempTree& home, const Planted& file, Plant how) {
  const std::string path = home.path(file.path);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  switch (how) {
    case Plant::Normal:
      home.write(file.path, file.normal);
      break;
    case Plant::Sparse: {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, TWO_GIB), 0);
      close(fd);
      break;
    }
    case Plant::KernelLink:
      std::filesystem::create_symlink("/proc/self/status", path);
      break;
    case Plant::Fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Plant::Directory:
      std::filesystem::create_directory(path);
      break;
  }
}

std::vector<std::string> values(const json& list, const char* key) {
  std::vector<std::string> out;
  for (const json& item : list) out.push_back(item.value(key, ""));
  return out;
}

// Sorted: profiles and extensions come in the order the directory lists them.
std::vector<std::string> extension_ids(const json& browsers) {
  std::vector<std::string> out;
  for (const json& browser : browsers) {
    for (const std::string& id : values(browser.at("extensions"), "id")) out.push_back(id);
  }
  std::ranges::sort(out);
  return out;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Far below the 2 GiB a whole read of the sparse file would take.
constexpr long MEMORY_GROWTH_LIMIT_KIB = 256 * 1024;

}  // namespace

TEST(InventoryFiles, PlantedFilesAreSkippedAndTheOthersStillRead) {
  using V = std::vector<std::string>;
  struct Row {
    const char* what;
    Plant how;
    V servers, accounts, providers, keys, extensions;
  };
  const V only_beside_servers{"cursor:c"}, only_beside_accounts{"codex"}, only_beside_providers{"codex"},
      only_beside_keys{"~/.bashrc"}, only_beside_extensions{"normal@x", "normalid"};
  const Row rows[] = {
      {"normal files",
       Plant::Normal,
       {"claude:g", "cursor:c"},
       {"claude", "copilot", "codex"},
       {"codex", "aider"},
       {"~/.zshrc", "~/.bashrc"},
       {"normal@x", "normalid", "planted@x", "plantedid"}},
      {"sparse files of 2 GiB", Plant::Sparse, only_beside_servers, only_beside_accounts, only_beside_providers,
       only_beside_keys, only_beside_extensions},
      {"links to a kernel file", Plant::KernelLink, only_beside_servers, only_beside_accounts, only_beside_providers,
       only_beside_keys, only_beside_extensions},
      {"FIFOs", Plant::Fifo, only_beside_servers, only_beside_accounts, only_beside_providers, only_beside_keys,
       only_beside_extensions},
      {"directories", Plant::Directory, only_beside_servers, only_beside_accounts, only_beside_providers,
       only_beside_keys, only_beside_extensions},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree home;
    for (const Planted& file : PLANTED) plant(home, file, row.how);
    for (const Planted& file : BESIDE) plant(home, file, Plant::Normal);
    setenv("HOME", home.root().c_str(), 1);
    const long before = peak_rss_kib();

    const auto mcp = inventory_commands::device_mcp();
    const auto accounts = inventory_commands::device_accounts(std::nullopt);
    const auto assets = inventory_commands::device_ai_assets();
    const auto browsers = inventory_commands::device_browsers();
    ASSERT_TRUE(mcp && accounts && assets && browsers);
    V servers;
    for (const json& server : mcp->at("servers")) {
      servers.push_back(server.at("scope").get<std::string>() + ":" + server.at("name").get<std::string>());
    }
    EXPECT_EQ(servers, row.servers);
    EXPECT_EQ(values(accounts->at("accounts"), "agent"), row.accounts);
    EXPECT_EQ(values(assets->at("providers"), "agent"), row.providers);
    EXPECT_EQ(values(assets->at("apiKeysAtRest"), "location"), row.keys);
    EXPECT_EQ(extension_ids(*browsers), row.extensions);
    EXPECT_LT(peak_rss_kib() - before, MEMORY_GROWTH_LIMIT_KIB);
  }
}
