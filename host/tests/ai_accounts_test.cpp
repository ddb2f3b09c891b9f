#include "ai_accounts.h"

#include <gtest/gtest.h>

#include "fake_machine.h"

using nlohmann::json;

namespace {
const content_hash::Key KEY = *content_hash::key_for_token("it-accounts-test");
std::string hash(std::string_view text) { return content_hash::hash_with_key(KEY, text); }
}  // namespace

TEST(AiAccounts, DomainClass) {
  const std::vector<std::string> corporate{" @@Example.COM ", "  ", "@"};
  struct Case {
    const char* email;
    std::vector<std::string> domains;
    const char* expected;
  } cases[] = {
      {"dev@example.com", {}, "unknown"},
      {"Dev@EXAMPLE.com ", corporate, "corporate"},
      {"dev@eu.example.com", corporate, "personal"},  // a sub-domain is not its parent
      {"dev@gmail.com", corporate, "personal"},
      {"a@b@example.com", corporate, "corporate"},  // the last "@" decides
      {"@example.com", corporate, "unknown"},
      {"dev@", corporate, "unknown"},
      {"no-at-sign", corporate, "unknown"},
      {"dev@example.com", {" ", "@@"}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_accounts::domain_class(c.email, c.domains), c.expected) << c.email;
}

TEST(AiAccounts, ClaudeAccount) {
  const auto record = [](const char* oauth) {
    return ai_accounts::claude_account(json::parse(oauth), KEY, {"corp.example"});
  };
  EXPECT_EQ(record(R"({"emailAddress": " Ann@Corp.Example ", "organizationName": "Acme Ltd"})"),
            json({{"account", hash("ann@corp.example")},
                  {"agent", "claude"},
                  {"domainClass", "corporate"},
                  {"org", "Acme Ltd"}}));
  EXPECT_EQ(
      (*record(R"({"emailAddress": "a@b.io", "organizationName": "Team of Bob.Smith@Mail.io and x@y.org"})"))["org"],
      "Team of " + hash("bob.smith@mail.io") + " and " + hash("x@y.org"));
  EXPECT_EQ((*record(R"({"emailAddress": "a@b.io", "organizationName": 7})"))["org"], nullptr);
  EXPECT_EQ(record(R"({"emailAddress": "   "})"), std::nullopt);
  EXPECT_EQ(record(R"({"emailAddress": 5})"), std::nullopt);
  EXPECT_EQ(record(R"("a@b.io")"), std::nullopt);
  // Without a tenant key every address is the same sentinel.
  EXPECT_EQ((*ai_accounts::claude_account(json{{"emailAddress", "a@b.io"}}, std::nullopt, {}))["account"], "h2:nokey");
}

TEST(AiAccounts, DeviceAccountsFromTheAgentFiles) {
  TempTree home;
  const auto accounts = [&] {
    return ai_accounts::device_accounts(fake_machine::over(home), [] { return std::optional(KEY); }, {"corp.example"});
  };
  EXPECT_EQ(accounts(), json({{"accounts", json::array()}}));

  home.write(".claude.json", R"({"oauthAccount": {"emailAddress": "ann@gmail.com"}})");
  home.write(".config/gh/hosts.yml",
             "github.com:\r\n    user:\r\n    oauth_token: x\r\n    user:  octo-cat \r\n    user: second\n");
  home.write(".codex/auth.json", "{}");
  EXPECT_EQ(accounts(), json::parse(R"({"accounts": [
    {"account": ")" + hash("ann@gmail.com") +
                                    R"(", "agent": "claude", "domainClass": "personal", "org": null},
    {"account": "octo-cat", "agent": "copilot"},
    {"account": null, "agent": "codex"}
  ]})"));
  EXPECT_EQ(accounts().dump().find("ann@"), std::string::npos);

  home.write(".claude.json", R"({"numStartups": 3})");  // never signed in
  home.write(".config/gh/hosts.yml", "github.com:\n  git_protocol: https\n");
  EXPECT_EQ(accounts(), json::parse(R"({"accounts": [{"account": null, "agent": "codex"}]})"));
  home.write(".claude.json", "{broken");
  EXPECT_EQ(accounts()["accounts"].size(), 1u);
}
