#include "content_hash.h"

#include <gtest/gtest.h>

#include "admin_tree.h"
#include "json_text.h"

using nlohmann::json;

namespace {

// Computed by scripts/content-hash-vectors.py with Python's hashlib and hmac; the page's
// tests read the same file.
json vectors() {
  const auto text = TempTree::read(std::string(ZELVOR_SOURCE_DIR) + "/web/test/data/content-hash-vectors.json");
  return json_text::parse(text.value_or("")).value_or(json::object());
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A home with a user configuration and a machine tree, for the key of the effective
// configuration.
struct Device {
  AdminTree machine;
  std::string home = machine.mkdir("home");
  platform::EnvReader env = FakeEnv{{{"HOME", home}}}.reader();
  void user_config(const std::string& text) const { machine.write("home/.zelvor/config.json", text, 0600); }
};

}  // namespace

TEST(ContentHash, HmacReproducesTheRfc4231Cases) {
  const json v = vectors();
  ASSERT_FALSE(v["hmacSha256"].empty());
  for (const auto& row : v["hmacSha256"]) {
    const auto mac = content_hash::hmac_sha256(from_hex(row["keyHex"]), from_hex(row["messageHex"]));
    EXPECT_EQ(content_hash::lower_hex(mac), row["mac"].get<std::string>()) << row["keyHex"];
  }
}

TEST(ContentHash, TenantHashesMatchTheSharedVectors) {
  const json v = vectors();
  ASSERT_EQ(v["label"], std::string(content_hash::KEY_LABEL));
  ASSERT_FALSE(v["tenant"].empty());
  for (const auto& row : v["tenant"]) {
    const std::string token = row["token"];
    const std::string text = row["text"];
    EXPECT_EQ(content_hash::hash_with_key(content_hash::key_for_token(token), text), row["hash"].get<std::string>())
        << json(token).dump() << " / " << json(text).dump();
  }
}

TEST(ContentHash, TenantKeyFollowsTheEffectiveConfigurationAtEveryCall) {
  Device device;
  SKIP_UNLESS_TRUSTED(device.machine);
  const auto sources = device.machine.sources();
  EXPECT_EQ(content_hash::tenant_key(device.env, sources), std::nullopt) << "no configuration";
  EXPECT_EQ(content_hash::hash_with_key(content_hash::tenant_key(device.env, sources), "ada@devbox"), "h2:nokey");

  device.user_config(R"({"installToken": ""})");
  EXPECT_EQ(content_hash::tenant_key(device.env, sources), std::nullopt) << "empty token";
  device.user_config(R"({"installToken": 7})");
  EXPECT_EQ(content_hash::tenant_key(device.env, sources), std::nullopt) << "token that is not text";
  device.user_config(R"({"installToken": "tok-123"})");
  EXPECT_EQ(content_hash::hash_with_key(content_hash::tenant_key(device.env, sources), "ada@devbox"),
            "h2:ea76b2c61f3f1ff5");

  // An administrator token counts only together with an administrator console.
  device.machine.write_machine_profile(R"({"InstallToken": "admin-token"})");
  EXPECT_EQ(content_hash::tenant_key(device.env, sources), content_hash::key_for_token("tok-123"));
  device.machine.write_machine_profile(R"({"InstallToken": "admin-token", "ServerURL": "https://a.example"})");
  EXPECT_EQ(content_hash::tenant_key(device.env, sources), content_hash::key_for_token("admin-token"));
}

TEST(ContentHash, ProcessHashIsStableInTheProcessAndUnderARandomKey) {
  const auto first = content_hash::process_hash("4111111111111111");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(content_hash::process_hash("4111111111111111"), first);
  EXPECT_EQ(first->size(), 21u);
  EXPECT_TRUE(first->starts_with("proc:"));
  const content_hash::Key zero{};
  const std::string under_zero_key = content_hash::lower_hex(content_hash::hmac_sha256(
      std::string_view(reinterpret_cast<const char*>(zero.data()), zero.size()), "4111111111111111"));
  EXPECT_NE(first->substr(5), under_zero_key.substr(0, 16)) << "the key must not be fixed";
  EXPECT_NE(content_hash::process_hash("4111111111111112"), first);
}

TEST(ContentHash, LowerHexWritesEveryByte) {
  EXPECT_EQ(content_hash::lower_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(content_hash::lower_hex(std::string()), "");
}
