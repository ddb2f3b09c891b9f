// The clipboard guard's AI application list over the catalogue.
#include "clip_guard_apps.h"

#include <gtest/gtest.h>

namespace {

using clip_guard_apps::AppList;
using nlohmann::json;

TEST(AppList, BuiltinKnowsEveryIdentifierOfTheCatalogue) {
  const auto apps = AppList::builtin({"com.extra.ai"});
  const std::pair<const char*, const char*> known[] = {
      {"com.openai.chat", "ChatGPT"},   {"com.openai.codex", "ChatGPT"},
      {"chatgpt.exe", "ChatGPT"},       {"claude.exe", "Claude"},
      {"ollama app.exe", "Ollama"},     {"com.todesktop.230313mzl4w4u92", "Cursor"},
      {"com.raycast.macos", "Raycast"}, {"cursor", "Cursor"},
      {"lm studio", "LM Studio"},
  };
  for (const auto& [id, name] : known) {
    EXPECT_TRUE(apps.is_ai(id)) << id;
    EXPECT_EQ(apps.display_name(id), name) << id;
  }
  EXPECT_TRUE(apps.is_ai("com.extra.ai"));
  EXPECT_EQ(apps.display_name("com.extra.ai"), "com.extra.ai");
  EXPECT_FALSE(apps.is_ai("org.gnome.terminal"));
  EXPECT_FALSE(apps.is_ai("com.OpenAI.chat"));  // the guard lower-cases before it asks
}

TEST(AppList, ReadsACatalogueLeniently) {
  const auto catalog = json::parse(R"({"apps": [
    {"name": "First", "macBundle": ["Com.Shared.App", 7], "win": ["Programs\\First\\First.EXE"]},
    {"name": "Second", "macBundle": ["com.shared.app", "com.second"], "linuxWmClass": ["Second-App"]},
    {"name": 3, "macBundle": ["com.nameless"]},
    {"macBundle": "com.not.a.list"},
    "not a record"
  ]})");
  const auto apps = AppList::from_catalog(catalog, {});
  EXPECT_EQ(apps.display_name("com.shared.app"), "First");  // the earlier entry keeps a shared id
  EXPECT_EQ(apps.display_name("first.exe"), "First");
  EXPECT_EQ(apps.display_name("com.second"), "Second");
  EXPECT_EQ(apps.display_name("second-app"), "Second");
  EXPECT_TRUE(apps.is_ai("com.nameless"));
  EXPECT_EQ(apps.display_name("com.nameless"), "com.nameless");
  EXPECT_FALSE(apps.is_ai("com.not.a.list"));
}

TEST(AppList, AMalformedCatalogueLeavesOnlyThePolicysApps) {
  for (const json& catalog : {json(nullptr), json::array(), json({{"apps", "none"}})}) {
    const auto apps = AppList::from_catalog(catalog, {"com.extra.ai"});
    EXPECT_FALSE(apps.is_ai("com.openai.chat"));
    EXPECT_TRUE(apps.is_ai("com.extra.ai"));
  }
}

}  // namespace
