#include "browsers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_machine.h"

using nlohmann::json;

namespace {

const json CATALOG = json::parse(R"({"extensions": [
  {"id": "chatgpt", "keywords": ["chatgpt", "openai"], "ids": []},
  {"id": "claude", "keywords": ["claude"], "ids": []},
  {"id": "by-id", "keywords": [], "ids": ["abcdefghijklmnop"]},
  {"keywords": ["nameless"], "ids": []},
  {"id": "late", "keywords": ["nameless", "late"], "ids": []}
]})");

const std::string CHROME = ".config/google-chrome";

void extension(const TempTree& home, const std::string& profile, const std::string& id, const json& manifest,
               const std::string& version = "1.0_0") {
  home.write(CHROME + "/" + profile + "/Extensions/" + id + "/" + version + "/manifest.json", manifest.dump());
}

json names_of(const json& browser) {
  json out = json::array();
  for (const json& e : browser["extensions"]) out.push_back(e["name"]);
  return out;
}

}  // namespace

TEST(Browsers, CatalogueMatch) {
  struct Case {
    const char* name;
    const char* id;
    std::optional<std::string> expected;
  } cases[] = {
      {"WebChatGPT: search for ChatGPT", "x", "chatgpt"},
      {"Claudette helper", "x", "claude"},  // keywords are substrings
      {"Something", "ABCDEFGHIJKLMNOP", "by-id"},
      {"Something", "abcdefghijklmno", std::nullopt},
      {"Nameless tool", "x", std::nullopt},  // the first match decides, even without an id
      {"Late arrival", "x", "late"},
      {"Password manager", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ai_ext_match(CATALOG, c.name, c.id), c.expected) << c.name;
  EXPECT_EQ(platform::ai_ext_match(json::object(), "ChatGPT", "x"), std::nullopt);
}

TEST(Browsers, ChromiumProfiles) {
  TempTree home;
  extension(home, "Default", "aaaa", {{"name", "ChatGPT Sidebar"}, {"permissions", {"storage", "tabs"}}});
  extension(home, "Default", "bbbb", {{"name", "One Site"}, {"host_permissions", {"https://example.com/*"}}});
  extension(home, "Default", "cccc",
            {{"name", "__MSG_appName__"}, {"default_locale", "de"}, {"host_permissions", {"<all_urls>"}}});
  home.write(CHROME + "/Default/Extensions/cccc/1.0_0/_locales/en/messages.json",
             R"({"APPNAME": {"message": "Claude Helper"}, "other": {"message": "x"}})");
  extension(home, "Default", "dddd", {{"name", "__MSG_missing__"}});
  extension(home, "Default", "eeee", {{"name", "__MSG_x__"}, {"default_locale", "../../../../elsewhere"}});
  home.write(CHROME + "/Default/elsewhere/messages.json", R"({"x": {"message": "escaped"}})");
  home.write(CHROME + "/Default/Extensions/ffff/1.0_0/manifest.json", "{not json");
  home.mkdir(CHROME + "/Default/Extensions/Temp/1");
  extension(home, "Profile 1", "aaaa", {{"name", "ChatGPT Sidebar"}, {"permissions", {"storage", "tabs"}}});
  extension(home, "Profile 1", "gggg", {{"version", "2"}});  // no name: the id stands in
  home.mkdir(CHROME + "/System Profile");                    // no Extensions: not a profile

  const json found = platform::browsers(fake_machine::over(home), CATALOG);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["browser"], "Google Chrome");
  json by_id;
  for (const json& e : found[0]["extensions"]) by_id[e["id"].get<std::string>()] = e;
  EXPECT_EQ(found[0]["extensions"].size(), 6u) << found.dump();
  EXPECT_EQ(by_id["aaaa"],
            json({{"ai", true}, {"aiId", "chatgpt"}, {"broad", true}, {"id", "aaaa"}, {"name", "ChatGPT Sidebar"}}));
  EXPECT_EQ(by_id["bbbb"]["broad"], false);
  EXPECT_EQ(by_id["cccc"],
            json({{"ai", true}, {"aiId", "claude"}, {"broad", true}, {"id", "cccc"}, {"name", "Claude Helper"}}));
  EXPECT_EQ(by_id["dddd"]["name"], "dddd");
  EXPECT_EQ(by_id["eeee"]["name"], "eeee") << "a locale that climbs out of _locales is not followed";
  EXPECT_EQ(by_id["gggg"]["name"], "gggg");
}

TEST(Browsers, RecordCapAndMissingBrowsers) {
  TempTree home;
  EXPECT_EQ(platform::browsers(fake_machine::over(home), CATALOG), json::array());
  for (int i = 0; i < 120; ++i) extension(home, "Default", "ext" + std::to_string(i), {{"name", "n"}});
  home.mkdir(".config/chromium");
  const json found = platform::browsers(fake_machine::over(home), CATALOG);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["extensions"].size(), 100u);
  EXPECT_EQ(found[1], json({{"browser", "Chromium"}, {"extensions", json::array()}}));
  // Another system looks in its own places only.
  EXPECT_EQ(platform::browsers(fake_machine::over(home, "darwin"), CATALOG), json::array());
  EXPECT_EQ(platform::browsers(fake_machine::over(home, "win32"), CATALOG), json::array());
}

TEST(Browsers, FirefoxAddOnRegistry) {
  TempTree home;
  home.write(".mozilla/firefox/abc.default/extensions.json", R"({"addons": [
    {"type": "extension", "location": "app-profile", "id": "ai@x", "defaultLocale": {"name": "OpenAI Helper"}},
    {"type": "extension", "location": "app-system-defaults", "id": "sys@x", "defaultLocale": {"name": "System"}},
    {"type": "theme", "location": "app-profile", "id": "theme@x"},
    {"type": "extension", "location": "app-profile", "id": 5},
    {"type": "extension", "location": "app-profile", "id": "plain@x", "permissions": ["<all_urls>"]}
  ]})");
  home.write(".mozilla/firefox/def.other/extensions.json",
             R"({"addons": [{"type": "extension", "location": "app-profile", "id": "ai@x"}]})");
  home.write(".mozilla/firefox/broken/extensions.json", "[");
  const json found = platform::browsers(fake_machine::over(home), CATALOG);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["browser"], "Firefox");
  json names = names_of(found[0]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, json({"", "OpenAI Helper", "ai@x", "plain@x"}));  // no de-duplication across profiles
  for (const json& e : found[0]["extensions"]) EXPECT_EQ(e["broad"], false);
}

// A browser's directory of many links to one profile, which anything running as the user can
// make: the profile is read a bounded number of times, and its list stays within the record cap.
// One profile holds a registry of 150 add-ons for Firefox; for Chromium, 1,500 extension
// directories without a manifest, each of which is looked into.
TEST(Browsers, CrowdedProfilesCostABoundedRead) {
  constexpr int LINKS = 300;
  struct Case {
    const char* browser;
    std::string root;  // below the home
    void (*fill)(const TempTree& home, const std::string& profile);
    size_t records;
  };
  const Case cases[] = {
      {"Firefox", ".mozilla/firefox",
       [](const TempTree& home, const std::string& profile) {
         json addons = json::array();
         for (int i = 0; i < 150; ++i) {
           addons.push_back({{"type", "extension"}, {"location", "app-profile"}, {"id", "a" + std::to_string(i)}});
         }
         home.write(profile + "/extensions.json", json{{"addons", addons}}.dump());
       },
       100},
      {"Google Chrome", CHROME,
       [](const TempTree& home, const std::string& profile) {
         for (int i = 0; i < 1500; ++i) home.mkdir(profile + "/Extensions/e" + std::to_string(i));
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    TempTree home;
    c.fill(home, c.root + "/real");
    for (int i = 0; i < LINKS; ++i)
      std::filesystem::create_symlink("real", home.path(c.root + "/p" + std::to_string(i)));
    machine::View view = fake_machine::over(home);
    auto listings = std::make_shared<size_t>(0);
    auto reads = std::make_shared<size_t>(0);
    view.list_dir = [listings, list = view.list_dir](const std::string& path) {
      ++*listings;
      return list(path);
    };
    view.read_file = [reads, read = view.read_file](const std::string& path, file_reader::Cap cap) {
      ++*reads;
      return read(path, cap);
    };
    const json found = platform::browsers(view, CATALOG);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["extensions"].size(), c.records);
    // Fifty profiles read, a thousand extension directories looked into, and the directory itself.
    EXPECT_LE(*listings, 1 + 50 + 1000u);
    EXPECT_LE(*reads, 50u);
  }
}

TEST(Browsers, SafariPlugInListOnMacos) {
  TempTree home;
  fake_machine::Programs programs;
  programs.outputs["pluginkit"] =
      "+    com.apple.Safari.Ext(1.0)\n"
      "     com.acme.ChatGPT-Safari.Extension(2.1.0)\t2A2A/Some/Path\r\n"
      "  !  plainword another.token.id\n"
      "     com.acme.ChatGPT-Safari.Extension(2.1.0)\n";
  machine::View view = fake_machine::over(home, "darwin", {}, programs);
  const auto real_kind = view.path_kind;
  view.path_kind = [real_kind](const std::string& p) {
    return p == "/Applications/Safari.app" ? machine::PathKind::Directory : real_kind(p);
  };
  const json found = platform::browsers(view, CATALOG);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], json::parse(R"({"browser": "Safari", "extensions": [
    {"ai": false, "aiId": null, "broad": false, "id": "com.acme.ChatGPT-Safari.Extension", "name": "Extension"},
    {"ai": false, "aiId": null, "broad": false, "id": "another.token.id", "name": "id"}
  ]})"));
  EXPECT_EQ(programs.calls->size(), 3u);
  EXPECT_EQ(programs.calls->front(), "pluginkit -m -A -v -p com.apple.Safari.web-extension");
}
