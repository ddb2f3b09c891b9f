// Whether an AI provider key is present: the environment, the key file and the agent
// credential, in that order, over a fake environment, a temporary home and a fake store.
#include "ocr_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_store.h"
#include "temp_tree.h"

namespace {

struct Device {
  TempTree home;
  FakeEnv env;
  FakeStore store;
  nlohmann::json config = nlohmann::json::object();

  Device() { env.vars["HOME"] = home.root(); }

  bool has_key() {
    return ocr_provider::has_device_key({env.reader(), &store, [this] { return config; }});
  }
};

TEST(OcrProvider, NoSourceNoKey) {
  Device device;
  EXPECT_FALSE(device.has_key());
}

TEST(OcrProvider, TheEnvironmentKeyCountsUnlessBlank) {
  Device device;
  device.env.vars["ANTHROPIC_API_KEY"] = "sk-ant-api03-abc";
  EXPECT_TRUE(device.has_key());
  device.env.vars["ANTHROPIC_API_KEY"] = " \t\n";
  EXPECT_FALSE(device.has_key());
  // Blank in the environment, the agent credential alone decides.
  device.store.items["agentToken"] = "sk-ant-api03-abc";
  EXPECT_TRUE(device.has_key());
  device.store.items["agentToken"] = "sk-ant-oat01-abc";
  EXPECT_FALSE(device.has_key());
}

TEST(OcrProvider, TheKeyFileCountsWhenItIsASmallRegularTextFileThatIsNotBlank) {
  struct Case {
    const char* what;
    std::string content;
    bool key;
  };
  const Case cases[] = {
      {"a key", "sk-ant-api03-abc\n", true},
      {"blank", "  \n\t", false},
      {"at the size cap", std::string(ocr_provider::KEY_FILE_MAX_BYTES, 'k'), true},
      {"over the size cap", std::string(ocr_provider::KEY_FILE_MAX_BYTES + 1, 'k'), false},
      {"not UTF-8", "key\xff\xfe", false},
  };
  for (const auto& c : cases) {
    Device named;
    named.env.vars["ZELVOR_PROVIDER_KEY_FILE"] = named.home.write("keys/provider", c.content);
    EXPECT_EQ(named.has_key(), c.key) << "named by ZELVOR_PROVIDER_KEY_FILE: " << c.what;
    Device in_config_dir;
    in_config_dir.home.write(".zelvor/provider-key", c.content);
    EXPECT_EQ(in_config_dir.has_key(), c.key) << "~/.zelvor/provider-key: " << c.what;
  }
}

TEST(OcrProvider, AKeyFileThatIsNotAFileHoldsNoKeyAndNeverBlocks) {
  Device device;
  const std::string fifo = device.home.path("provider-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  device.env.vars["ZELVOR_PROVIDER_KEY_FILE"] = fifo;
  EXPECT_FALSE(device.has_key());
  device.env.vars["ZELVOR_PROVIDER_KEY_FILE"] = device.home.mkdir("provider-dir");
  EXPECT_FALSE(device.has_key());
  // A named file replaces the default one: the file in the configuration directory is not read.
  device.home.write(".zelvor/provider-key", "sk-ant-api03-abc");
  EXPECT_FALSE(device.has_key());
}

TEST(OcrProvider, TheAgentCredentialCountsUnlessItIsAnOAuthToken) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> store_failure;
    nlohmann::json config;
    bool key;
  };
  const Case cases[] = {
      {"sk-ant-api03-abc", std::nullopt, nlohmann::json::object(), true},
      {"sk-ant-oat01-abc", std::nullopt, nlohmann::json::object(), false},
      {"  sk-ant-oat01-abc\n", std::nullopt, nlohmann::json::object(), false},
      {"   ", std::nullopt, nlohmann::json::object(), false},
      // The configuration's value counts only where the store holds no item or cannot be reached.
      {std::nullopt, std::nullopt, {{"agentToken", "legacy-key"}}, true},
      {std::nullopt, "no secret service", {{"agentToken", "legacy-key"}}, true},
      {std::nullopt, "no secret service", {{"agentToken", "sk-ant-oat01-abc"}}, false},
      {std::nullopt, std::nullopt, {{"agentToken", 42}}, false},
      {std::nullopt, std::nullopt, nlohmann::json::array(), false},
  };
  for (const auto& c : cases) {
    Device device;
    if (c.stored) device.store.items["agentToken"] = *c.stored;
    device.store.failure = c.store_failure;
    device.config = c.config;
    EXPECT_EQ(device.has_key(), c.key) << c.stored.value_or("(none)") << " / " << c.config.dump();
  }
}

}  // namespace
