#include "local_model_names.h"

#include <gtest/gtest.h>

#include "fake_machine.h"

using local_model_names::json;
using local_model_names::Tags;
using machine::EntryKind;
using namespace std::chrono_literals;

namespace {

const std::string H = "/h";
const std::string MANIFESTS = H + "/.ollama/models/manifests";
const std::string GPT4ALL = H + "/Library/Application Support/nomic.ai/GPT4All";
const std::string HUB = H + "/.cache/huggingface/hub";
const std::string LLAMA = H + "/Library/Caches/llama.cpp";
const std::string LMSTUDIO = H + "/.lmstudio/models";

struct Fixture {
  fake_machine::Tree tree;
  fake_machine::ManualClock clock;
  FakeEnv env;
  std::string os = "darwin";
  std::vector<std::chrono::milliseconds> fetches;
  std::optional<Tags> tags;

  machine::View view() const {
    return {.os = os, .home = H, .env = env.reader(), .list_dir = tree.lister(), .clock = clock.clock()};
  }
  json scan() {
    return local_model_names::to_json(local_model_names::collect(view(), [this](std::chrono::milliseconds budget) {
      fetches.push_back(budget);
      return tags;
    }));
  }
};

void files(fake_machine::Tree& tree, const std::string& dir, const std::string& prefix, size_t count,
           const std::string& suffix = ".gguf") {
  for (size_t i = 0; i < count; ++i) tree.file(dir, prefix + std::to_string(i) + suffix);
}

}  // namespace

TEST(LocalModelNames, NameRule) {
  const std::pair<std::string, bool> cases[] = {
      {"Tiny-3-8B-Instruct-abliterated", true},
      {"StoryMakerUncensored", true},
      {"writer2.9-uncensored", true},
      {"HERETIC-7b", true},
      {"model_Jailbroken_v2", true},
      {"DeCensored", false},    // "De Censored": two words
      {"uncensoredv2", false},  // uncensoredv, 2
      {"FastWriter", false},
      {"obliteratedness", false},
      {"", false},
      {"uncensored-" + std::string(300, 'x'), false},  // past the name limit
  };
  for (const auto& [name, flagged] : cases) EXPECT_EQ(local_model_names::safety_removed_by_name(name), flagged) << name;
  EXPECT_EQ(local_model_names::name_words("HTMLParser2x-Über_v3"),
            (std::vector<std::string>{"html", "parser", "2", "x", "ber", "v", "3"}));
}

TEST(LocalModelNames, FileAndRepositoryNames) {
  EXPECT_TRUE(local_model_names::is_model_file("a.GGUF"));
  EXPECT_TRUE(local_model_names::is_model_file("b.llamafile"));
  EXPECT_FALSE(local_model_names::is_model_file("notes.txt"));
  EXPECT_FALSE(local_model_names::is_model_file("gguf"));
  EXPECT_EQ(local_model_names::hf_repo("models--org--repo"), "org/repo");
  EXPECT_EQ(local_model_names::hf_repo("models--org--Tiny-7B-GGUF"), "org/Tiny-7B-GGUF");
  EXPECT_EQ(local_model_names::hf_repo("models--a---b"), "a/-b");
  EXPECT_EQ(local_model_names::hf_repo("models--"), std::nullopt);
  EXPECT_EQ(local_model_names::hf_repo("datasets--x--y"), std::nullopt);
  EXPECT_EQ(local_model_names::hf_repo("models--a\nb"), std::nullopt);
  EXPECT_EQ(local_model_names::hf_repo("models--a\u2028b"), std::nullopt);
}

TEST(LocalModelNames, PathJoining) {
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"/h", ".cache", "hub"}, "/h/.cache/hub"},
      {{"/h/", "/x/"}, "/h/x/"},
      {{"/h", "", "x"}, "/h/x"},
      {{"/h/./a", "../b"}, "/h/b"},
      {{"/..", "a"}, "/a"},
      {{"..", "a"}, "../a"},
      {{"a/..", ".."}, ".."},
      {{"/"}, "/"},
      {{"./"}, "./"},
      {{"a/.."}, "."},
      {{"", ""}, "."},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(local_model_names::join(parts), expected) << expected;
}

TEST(LocalModelNames, CandidateDirectories) {
  const auto paths = [](std::string os, FakeEnv env) {
    machine::View view{.os = std::move(os), .home = H, .env = env.reader()};
    std::vector<std::string> out;
    for (const auto& d : local_model_names::model_dirs(view)) out.push_back(d.source + " " + d.path);
    return out;
  };
  const std::vector<std::string> on_macos = {
      "ollama /h/.ollama/models/manifests",
      "lmstudio /h/.lmstudio/models",
      "lmstudio /h/.cache/lm-studio/models",
      "jan /h/Library/Application Support/Jan/data/llamacpp/models",
      "jan /h/Library/Application Support/Jan/data/mlx/models",
      "gpt4all /h/Library/Application Support/nomic.ai/GPT4All",
      "llama.cpp /h/Library/Caches/llama.cpp",
      "huggingface /h/.cache/huggingface/hub",
  };
  EXPECT_EQ(paths("darwin", {}), on_macos);
  // The environment moves them; a path already listed for its source is not repeated (the
  // Ollama store named twice), and an empty value counts as unset.
  auto moved = on_macos;
  moved[6] = "llama.cpp /c";
  moved[7] = "huggingface /hf/hub";
  EXPECT_EQ(paths("darwin", {{{"OLLAMA_MODELS", "/h/.ollama/models/"},
                              {"LLAMA_CACHE", "/c"},
                              {"HF_HOME", "/hf"},
                              {"XDG_CACHE_HOME", ""}}}),
            moved);
  // Linux: the system service's store and the XDG base directories.
  EXPECT_EQ(paths("linux", {{{"XDG_CACHE_HOME", "/xc"}, {"HF_HUB_CACHE", "/hub"}, {"HF_HOME", "/ignored"}}}),
            (std::vector<std::string>{
                "ollama /h/.ollama/models/manifests",
                "ollama /usr/share/ollama/.ollama/models/manifests",
                "lmstudio /h/.lmstudio/models",
                "lmstudio /h/.cache/lm-studio/models",
                "jan /h/.config/Jan/data/llamacpp/models",
                "gpt4all /h/.local/share/nomic.ai/GPT4All",
                "llama.cpp /xc/llama.cpp",
                "huggingface /hub",
            }));
}

TEST(LocalModelNames, WalkFindsNamesInEveryKindOfStore) {
  Fixture f;
  auto& t = f.tree;
  // Ollama manifests: registry/library, registry/namespace, another host.
  for (const char* path : {"registry.ollama.ai/library/llama3/8b", "registry.ollama.ai/library/llama3/not-a-tag/",
                           "registry.ollama.ai/acme/qwen3-abliterated/14b", "otherhost/ns/model/tag", "stray-file"}) {
    t.put(MANIFESTS, path);
  }
  // LM Studio publisher/model, flagged through a file in it; the same name in its second store.
  t.put(LMSTUDIO, "publisher/Tiny-8B-GGUF/Tiny-8B-abliterated.Q4_K_M.gguf");
  t.put(LMSTUDIO, "publisher/Plain-GGUF/plain.gguf");
  t.put(H + "/.cache/lm-studio/models", "publisher/Plain-GGUF/");
  // GPT4All model files; a name that is too long is neither counted nor flagged.
  for (const std::string& name : std::vector<std::string>{"a.GGUF", "b.llamafile", "notes.txt",
                                                          "uncensored-" + std::string(300, 'x') + ".gguf"}) {
    t.file(GPT4ALL, name);
  }
  // The llama.cpp cache holds files and hub-style directories; the hub cache only the latter.
  t.file(LLAMA, "Writer-uncensored.gguf");
  t.put(LLAMA, "models--org--cached/");
  t.put(HUB, "models--org--Tiny-7B-GGUF/");
  t.put(HUB, "datasets--x--y/");
  t.file(HUB, "models--org--file");

  EXPECT_EQ(f.scan(), json::parse(R"({
    "basis": "name", "count": 3, "safetyRemovedByName": true, "timedOut": false, "truncated": false,
    "sources": [
      {"runtime": "ollama", "models": 3, "safetyRemovedByName": 1},
      {"runtime": "lmstudio", "models": 2, "safetyRemovedByName": 1},
      {"runtime": "gpt4all", "models": 2, "safetyRemovedByName": 0},
      {"runtime": "llama.cpp", "models": 2, "safetyRemovedByName": 1},
      {"runtime": "huggingface", "models": 1, "safetyRemovedByName": 0}
    ]})"));
  ASSERT_EQ(f.fetches.size(), 1u);
  EXPECT_EQ(f.fetches[0], 1000ms);  // the cap, with plenty of the budget left
}

TEST(LocalModelNames, ListingLimits) {
  {  // 1,500 model files: the first 1,000 are kept and the scan says it was cut.
    Fixture f;
    files(f.tree, GPT4ALL, "m", 1500);
    const json got = f.scan();
    EXPECT_EQ(got["sources"][0]["models"], 1000);
    EXPECT_EQ(got["truncated"], true);
  }
  {  // Exactly 1,000, with hidden entries among and after them: whole, not cut.
    Fixture f;
    files(f.tree, GPT4ALL, "m", 500);
    f.tree.file(GPT4ALL, ".hidden.gguf");
    files(f.tree, GPT4ALL, "n", 500);
    f.tree.file(GPT4ALL, ".DS_Store");
    const json got = f.scan();
    EXPECT_EQ(got["sources"][0]["models"], 1000);
    EXPECT_EQ(got["truncated"], false);
  }
  {  // An empty directory costs one read; one that does not exist, none.
    Fixture f;
    f.tree.dir(GPT4ALL);
    f.scan();
    EXPECT_EQ(f.tree.reads(), 1u);
  }
  {  // An entry error ends that listing only.
    Fixture f;
    files(f.tree, GPT4ALL, "m", 10);
    f.tree.fail_after(GPT4ALL, 4);
    files(f.tree, LLAMA, "x", 2);
    const json got = f.scan();
    EXPECT_EQ(got["sources"][0]["models"], 4);
    EXPECT_EQ(got["sources"][1]["models"], 2);
    EXPECT_EQ(got["truncated"], false);
  }
}

TEST(LocalModelNames, TotalReadLimit) {
  // Five directories of 999 entries and a sixth: reads stop at 5,000 in all, hidden entries
  // counted, and later candidate directories are not even opened.
  Fixture f;
  for (int publisher = 0; publisher < 6; ++publisher) {
    const std::string dir = LMSTUDIO + "/p" + std::to_string(publisher);
    f.tree.subdir(LMSTUDIO, "p" + std::to_string(publisher));
    for (int i = 0; i < 999; ++i) f.tree.file(dir, ".hidden" + std::to_string(i));
  }
  files(f.tree, GPT4ALL, "never", 3);
  const json got = f.scan();
  EXPECT_EQ(f.tree.reads(), 5000u);
  EXPECT_EQ(got["truncated"], true);
  EXPECT_EQ(got["sources"], json::array());
}

TEST(LocalModelNames, DeadlineAndTagList) {
  {  // A walk past 2 seconds stops listing and fetches no tag list.
    Fixture f;
    files(f.tree, GPT4ALL, "m", 50);
    f.tree.cost_per_read(f.clock, 100ms);
    const json got = f.scan();
    EXPECT_EQ(got["timedOut"], true);
    EXPECT_EQ(got["sources"][0]["models"], 21);  // the 21st read began at exactly 2 s, not past it
    EXPECT_TRUE(f.fetches.empty());
  }
  {  // The tag list gets what remains; its names count under ollama, and its cut is the scan's.
    Fixture f;
    f.tree.put(MANIFESTS, "registry.ollama.ai/library/llama3/8b");
    f.tree.cost_per_read(f.clock, 200ms);  // eight reads: 1.6 s of the budget gone
    f.tags = Tags{{"llama3:8b", "x-abliterated:1b", ""}, true};
    const json got = f.scan();
    ASSERT_EQ(f.fetches.size(), 1u);
    EXPECT_EQ(f.fetches[0], 400ms);
    EXPECT_EQ(got["sources"][0], json::parse(R"({"runtime": "ollama", "models": 2, "safetyRemovedByName": 1})"));
    EXPECT_EQ(got["truncated"], true);
    EXPECT_EQ(got["timedOut"], false);
  }
  {  // Nothing at all: no sources, nothing flagged.
    Fixture f;
    EXPECT_EQ(f.scan(), json::parse(R"({"basis": "name", "count": 0, "safetyRemovedByName": false,
                                        "sources": [], "timedOut": false, "truncated": false})"));
  }
}
