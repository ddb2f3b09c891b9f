// The embedded AI catalogue and the installed-application view over folders of a temporary tree.
#include "ai_catalog.h"

#include <gtest/gtest.h>

#include "clip_guard.h"
#include "temp_tree.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  for (const auto& value : list) out.push_back(value.get<std::string>());
  return out;
}

TEST(AiCatalog, EmbeddedDocumentHoldsTheApplicationsAndExtensionsInOrder) {
  EXPECT_TRUE(platform::ai_catalog_text().ends_with("}\n"));
  const json& catalog = platform::ai_catalog();
  Names app_ids;
  for (const auto& app : catalog["apps"]) {
    app_ids.push_back(app["id"]);
    for (const char* column : {"mac", "macBundle", "win", "winLnk", "linuxDesktop", "linuxWmClass"}) {
      ASSERT_TRUE(app[column].is_array()) << app["id"] << " " << column;
      for (const auto& value : app[column]) EXPECT_TRUE(value.is_string()) << app["id"] << " " << column;
    }
    // Window classes are compared lower-cased, so the catalogue holds them that way.
    for (const auto& wm_class : strings(app["linuxWmClass"])) {
      EXPECT_EQ(wm_class, clip_guard::ascii_lower(wm_class)) << wm_class;
    }
  }
  EXPECT_EQ(app_ids, (Names{"chatgpt", "chatgpt-atlas", "claude", "copilot", "cursor", "windsurf", "perplexity",
                            "ollama", "lm-studio", "msty", "jan", "raycast"}));
  Names extension_ids;
  for (const auto& extension : catalog["extensions"]) {
    extension_ids.push_back(extension["id"]);
    EXPECT_EQ(extension["ids"], json::array());
  }
  EXPECT_EQ(extension_ids,
            (Names{"chatgpt",      "claude",  "copilot",    "gemini",  "perplexity", "monica",  "sider",
                   "merlin",       "harpa",   "compose-ai", "maxai",   "jasper",     "wiseone", "continue",
                   "codeium",      "cody",    "tabnine",    "cline",   "supermaven", "codegpt", "amazon-q",
                   "windsurf-ext", "augment", "pieces",     "blackbox"}));
  EXPECT_EQ(strings(catalog["apps"][7]["win"]),
            (Names{"Programs/Ollama/ollama app.exe", "Programs/Ollama/ollama.exe"}));
  EXPECT_EQ(catalog["apps"][11]["win"], json::array());
  EXPECT_EQ(strings(catalog["extensions"][17]["keywords"]),
            (Names{"cline", "roo-code", "roocode", "roo-cline", "kilocode"}));
}

TEST(AiCatalog, TextThatIsNotJsonIsAnEmptyCatalogue) {
  EXPECT_EQ(platform::parse_ai_catalog("{\"apps\": ["), json({{"apps", json::array()}, {"extensions", json::array()}}));
}

// A folder of the tree with the given entries: empty files, and directories as bundles are.
std::string folder(const TempTree& tree, const std::string& name, std::initializer_list<const char*> files,
                   std::initializer_list<const char*> dirs = {}) {
  for (const char* file : files) tree.write(name + "/" + file, "x");
  for (const char* dir : dirs) tree.mkdir(name + "/" + dir);
  return tree.mkdir(name);
}

TEST(InstalledAiApps, DarwinLooksForBundlesInBothFolders) {
  const TempTree tree;
  const auto system = folder(tree, "Applications", {"Claude.app"}, {"Raycast.app", "Unknown.app"});
  const auto user = folder(tree, "home/Applications", {}, {"Cursor.app", "Raycast.app"});
  // A plain file counts as installed: only existence is tested.
  EXPECT_EQ(platform::installed_ai_apps(platform::ai_catalog(), "darwin", {system, user}),
            (Names{"Claude", "Cursor", "Raycast"}));
  EXPECT_EQ(platform::installed_ai_apps(platform::ai_catalog(), "darwin", {tree.path("missing"), user}),
            (Names{"Cursor", "Raycast"}));
}

TEST(InstalledAiApps, LinuxLooksForDesktopEntries) {
  const TempTree tree;
  const auto system = folder(tree, "usr/share/applications", {"cursor.desktop", "org.gnome.Terminal.desktop"});
  const auto user = folder(tree, "home/.local/share/applications", {"claude-desktop.desktop", "cursor.desktop"});
  const auto flatpak = folder(tree, "var/lib/flatpak/exports/share/applications", {"Cursor.app"});
  EXPECT_EQ(platform::installed_ai_apps(platform::ai_catalog(), "linux", {system, user, flatpak}),
            (Names{"Claude", "Cursor"}));
  // Bundle names are no Linux entries, and another system has no view.
  EXPECT_EQ(platform::installed_ai_apps(platform::ai_catalog(), "linux", {flatpak}), Names{});
  EXPECT_EQ(platform::installed_ai_apps(platform::ai_catalog(), "windows", {system, user}), Names{});
}

TEST(InstalledAiApps, RecordsWithoutANameOrEntriesAreSkipped) {
  const TempTree tree;
  const auto dir = folder(tree, "apps", {"a.desktop", "b.desktop"});
  const auto catalog = json::parse(R"({"apps": [
    {"name": 1, "linuxDesktop": ["a.desktop"]},
    {"name": "B", "linuxDesktop": "b.desktop"},
    {"name": "A twice", "linuxDesktop": [2, "a.desktop", "b.desktop"]},
    {"name": "A twice", "linuxDesktop": ["b.desktop"]}
  ]})");
  EXPECT_EQ(platform::installed_ai_apps(catalog, "linux", {dir}), Names{"A twice"});
  EXPECT_EQ(platform::installed_ai_apps(json::array(), "linux", {dir}), Names{});
}

TEST(AiAppFolders, PerSystem) {
  EXPECT_EQ(platform::ai_app_folders("darwin", "/home/u"), (Names{"/Applications", "/home/u/Applications"}));
  EXPECT_EQ(platform::ai_app_folders("darwin", ""), (Names{"/Applications", "/Applications"}));
  const auto linux_folders = platform::ai_app_folders("linux", "/home/u");
  EXPECT_NE(std::ranges::find(linux_folders, "/usr/share/applications"), linux_folders.end());
  EXPECT_NE(std::ranges::find(linux_folders, "/home/u/.local/share/applications"), linux_folders.end());
  EXPECT_NE(std::ranges::find(linux_folders, "/home/u/.local/share/flatpak/exports/share/applications"),
            linux_folders.end());
  for (const auto& folder : platform::ai_app_folders("linux", "")) EXPECT_FALSE(folder.starts_with("/home"));
  EXPECT_EQ(platform::ai_app_folders("windows", "/home/u"), Names{});
}

}  // namespace
