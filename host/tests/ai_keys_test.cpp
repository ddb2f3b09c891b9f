#include "ai_keys.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fake_machine.h"

using nlohmann::json;

namespace {

// Keys of each shape, built here so no key-like literal sits in the source.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  while (out.size() < n) out += unit;
  return out.substr(0, n);
}
const std::string ANTHROPIC = "sk-ant-api03-" + repeat("Ab3_x-", 93) + "AA";
const std::string OPENAI_PROJECT = "sk-proj-" + repeat("q1W_", 58) + "T3BlbkFJ" + repeat("z9-Y", 74);
const std::string OPENAI_LEGACY = "sk-" + repeat("aB3", 20) + "T3BlbkFJ" + repeat("x7Q", 20);
const std::string HUGGING_FACE = "hf_" + repeat("abXY", 34);
const std::string PERPLEXITY = "pplx-" + repeat("p4Q", 48);
const std::string GOOGLE = "AIza" + repeat("Sy_-9", 35);

// Keys hash to a text that names them, so a test can tell which key a finding stands for.
const ai_keys::Hasher NAMING_HASH = [](std::string_view key) { return "h2:" + std::string(key.substr(0, 10)); };
std::string hash_of(const std::string& key) { return NAMING_HASH(key); }

json scan(const TempTree& home, const ai_keys::Hasher& hash = NAMING_HASH) {
  json out = json::array();
  for (const auto& f : ai_keys::scan_keys_at_rest(fake_machine::over(home), hash)) out.push_back(ai_keys::to_json(f));
  return out;
}

}  // namespace

TEST(AiKeys, ShapesInALine) {
  struct Case {
    std::string line;
    bool every_shape;
    std::vector<std::string> providers;
  } cases[] = {
      {"export ANTHROPIC_API_KEY=" + ANTHROPIC, false, {"Anthropic"}},
      {"OPENAI_API_KEY='" + OPENAI_PROJECT + "'", false, {"OpenAI"}},
      {"key: " + OPENAI_LEGACY + "\r", false, {"OpenAI"}},
      {"HF_TOKEN=\"" + HUGGING_FACE + "\"", false, {"Hugging Face"}},
      {PERPLEXITY, false, {"Perplexity"}},
      {"export GOOGLE_API_KEY=" + GOOGLE, false, {"Google"}},
      {"gemini_key " + GOOGLE, false, {"Google"}},
      {"export MAPS_KEY=" + GOOGLE, false, {}},  // too generic without an AI word beside it
      {"export MAPS_KEY=" + GOOGLE, true, {"Google"}},
      {"x=" + ANTHROPIC + "Z", false, {}},  // a key must end where its characters end
      {"x=" + HUGGING_FACE + "_", false, {}},
      {"x=" + HUGGING_FACE + "-", false, {}},
      {"x=" + HUGGING_FACE + "9", false, {}},
      {"x=a" + HUGGING_FACE, false, {}},  // nor begin inside a word
      {HUGGING_FACE + " " + PERPLEXITY + "," + HUGGING_FACE, false, {"Hugging Face", "Hugging Face", "Perplexity"}},
      {"sk-ant-api03-short", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> providers;
    for (const auto& match : ai_keys::keys_in_line(c.line, c.every_shape)) {
      providers.push_back(match.provider);
      EXPECT_EQ(c.line.find(match.key) != std::string::npos, true);
    }
    EXPECT_EQ(providers, c.providers) << c.line;
  }
  const auto found = ai_keys::keys_in_line("k=" + ANTHROPIC + "\"", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, ANTHROPIC);
}

TEST(AiKeys, PlacesOfTheHome) {
  TempTree home;
  home.write(".zshrc",
             "export GOOGLE_API_KEY=" + GOOGLE + "\nexport OTHER=" + GOOGLE + "\n" + ANTHROPIC + "\n" + ANTHROPIC);
  home.write(".bashrc", "export K=" + ANTHROPIC + "\n");
  home.write(".config/fish/config.fish", "set -x HF " + HUGGING_FACE + "\n");
  home.write(".gemini/settings/keys.json", "{\"key\": \"" + GOOGLE + "\"}");  // every shape counts in a tool directory
  home.write(".gemini/a/b/deep.txt", PERPLEXITY);                             // two levels only
  home.write(".env", "OPENAI_API_KEY=" + OPENAI_LEGACY);
  home.write(".env.example", "OPENAI_API_KEY=" + OPENAI_PROJECT);
  home.write("code/app/.env.local", "PPLX=" + PERPLEXITY);
  home.write("code/app/sub/.env", "HF=" + HUGGING_FACE);  // below the first level of a code folder
  home.write("code/.env.production", "K=" + ANTHROPIC);

  EXPECT_EQ(scan(home), json::parse(R"([
    {"provider": "Google", "locationClass": "shell-rc", "location": "~/.zshrc", "keyHash": ")" +
                                    hash_of(GOOGLE) + R"("},
    {"provider": "Anthropic", "locationClass": "shell-rc", "location": "~/.zshrc", "keyHash": ")" +
                                    hash_of(ANTHROPIC) + R"("},
    {"provider": "Anthropic", "locationClass": "shell-rc", "location": "~/.bashrc", "keyHash": ")" +
                                    hash_of(ANTHROPIC) + R"("},
    {"provider": "Hugging Face", "locationClass": "shell-rc", "location": "~/.config/fish/config.fish", "keyHash": ")" +
                                    hash_of(HUGGING_FACE) + R"("},
    {"provider": "Google", "locationClass": "ai-cli-config", "location": "~/.gemini", "keyHash": ")" +
                                    hash_of(GOOGLE) + R"("},
    {"provider": "OpenAI", "locationClass": "dotenv", "location": "~/.env", "keyHash": ")" +
                                    hash_of(OPENAI_LEGACY) + R"("},
    {"provider": "Anthropic", "locationClass": "dotenv", "location": null, "keyHash": ")" +
                                    hash_of(ANTHROPIC) + R"("},
    {"provider": "Perplexity", "locationClass": "dotenv", "location": null, "keyHash": ")" +
                                    hash_of(PERPLEXITY) + R"("}
  ])"));
}

TEST(AiKeys, NoKeyTextLeavesTheScan) {
  TempTree home;
  home.write(".zshrc", ANTHROPIC + "\n" + OPENAI_PROJECT + "\n");
  const ai_keys::Hasher no_key = [](std::string_view) { return std::string("h2:nokey"); };
  const json found = scan(home, no_key);
  EXPECT_EQ(found.size(), 2u);  // one per provider: without a tenant key every key hashes alike
  for (const std::string& key : {ANTHROPIC, OPENAI_PROJECT})
    EXPECT_EQ(found.dump().find(key.substr(0, 20)), std::string::npos);
}

TEST(AiKeys, WhichDotenvFilesAreRead) {
  struct Case {
    const char* name;
    bool read;
  } cases[] = {
      {".env", true},          {".env.local", true},   {".env.production", true}, {".env.my_stage-2", true},
      {".env.example", false}, {".env.SAMPLE", false}, {".env.dist", false},      {".env.template", false},
      {".envrc", false},       {".env.", false},       {".env.a.b", false},       {"env", false},
  };
  for (const auto& c : cases) {
    TempTree home;
    home.write(c.name, "K=" + PERPLEXITY);
    EXPECT_EQ(scan(home).size(), c.read ? 1u : 0u) << c.name;
  }
  TempTree home;
  const std::string target = home.write("real-file", "K=" + PERPLEXITY);
  ASSERT_EQ(symlink(target.c_str(), home.path(".env").c_str()), 0);
  EXPECT_EQ(scan(home), json::array()) << "a link named .env is not a .env file";
}

TEST(AiKeys, Limits) {
  TempTree home;
  // The size limit is inclusive; the NUL test looks only at the first 8 KiB.
  std::string exact = PERPLEXITY + "\n";
  exact += std::string(1'048'576 - exact.size(), 'a');
  home.write("code/exact/.env", exact);
  home.write("code/over/.env", exact + "a");
  home.write("code/binary/.env", std::string(1, '\0') + "\n" + HUGGING_FACE);
  home.write("code/late-nul/.env", ANTHROPIC + "\n" + std::string(9000, 'a') + std::string(1, '\0'));
  const json found = scan(home);
  ASSERT_EQ(found.size(), 2u) << found.dump();
  EXPECT_EQ(found[0]["provider"], "Perplexity");  // code/exact, then code/late-nul
  EXPECT_EQ(found[1]["provider"], "Anthropic");

  // At most 25 files of a tool directory are read, in name order.
  TempTree tools;
  for (int i = 0; i < 30; ++i) tools.write(".config/mods/f" + std::to_string(100 + i), i < 25 ? "x" : PERPLEXITY);
  EXPECT_EQ(scan(tools), json::array());
  tools.write(".config/mods/a-first", PERPLEXITY);
  EXPECT_EQ(scan(tools).size(), 1u);
}

TEST(AiKeys, CodeFoldersCountOnceAndStopAtTheirLimits) {
  TempTree home;
  home.write("code/app/.env", "K=" + PERPLEXITY);
  std::filesystem::create_directory_symlink(home.path("code"), home.path("projects"));
  EXPECT_EQ(scan(home).size(), 1u);

  // 200 sub-directories of a folder are looked at, in name order.
  TempTree many;
  for (int i = 0; i < 201; ++i) many.mkdir("src/p" + std::to_string(1000 + i));
  many.write("src/p1200/.env", "K=" + PERPLEXITY);
  EXPECT_EQ(scan(many), json::array());
  many.write("src/p1199/.env", "K=" + HUGGING_FACE);
  EXPECT_EQ(scan(many).size(), 1u);

  // At most 300 .env files in all.
  TempTree crowded;
  for (int i = 0; i < 150; ++i) {
    crowded.write("repos/r" + std::to_string(1000 + i) + "/.env", "x");
    crowded.write("repos/r" + std::to_string(1000 + i) + "/.env.local", "x");
  }
  crowded.write("repos/zz/.env", "K=" + PERPLEXITY);
  EXPECT_EQ(scan(crowded), json::array());
}
