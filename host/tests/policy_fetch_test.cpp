#include <gtest/gtest.h>

#include "console_binding.h"
#include "test_console.h"

using console_binding::header_value;
using console_binding::identity_headers;
using console_binding::real_fetch;
using json = nlohmann::json;
using test_console::sent_header_names;
using test_console::TestConsole;

TEST(IdentityHeaders, ValuesArePercentEncodedBytes) {
  EXPECT_EQ(header_value("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(header_value("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(header_value("build-host_01.local~"), "build-host_01.local~");
  EXPECT_EQ(header_value("x\r\n%"), "x%0D%0A%25");
  EXPECT_EQ(header_value(""), "");
  EXPECT_EQ(identity_headers("j doe", "mac.local"),
            (http_client::Headers{{"X-Zelvor-User", "j%20doe"}, {"X-Zelvor-Device", "mac.local"}}));
}

TEST(RealFetch, SendsTokenThenExtraHeadersAndReturnsThePolicy) {
  TestConsole console;
  const auto policy = real_fetch(console.url("/api/policy"), "", identity_headers("me", "box"));
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_TRUE(policy->contains("allowedTools"));
  const json record = console.records()[0];
  EXPECT_EQ(record["method"], "GET");
  EXPECT_EQ(record["path"], "/api/policy");
  EXPECT_EQ(sent_header_names(record),
            (std::vector<std::string>{"X-Install-Token", "X-Zelvor-User", "X-Zelvor-Device"}));
  EXPECT_EQ(test_console::header_values(record, "X-Install-Token"), std::vector<std::string>{""});
}

TEST(RealFetch, EveryOtherAnswerIsAnError) {
  TestConsole console;
  struct Case {
    const char* what;
    json reply;
    std::string error;  // empty: any client text
  } cases[] = {
      {"server error", {{"status", 500}, {"json", {{"allowedTools", json::array()}}}}, "console answered 500"},
      {"redirect", {{"status", 302}, {"headers", {{"Location", console.url("/api/health")}}}}, "console answered 302"},
      {"not JSON", {{"text", "ok"}}, "the console's reply is not JSON"},
      {"empty", {{"status", 200}}, "the console's reply is not JSON"},
      {"stalled body", {{"json", json::object()}, {"stallAfterBytes", 1}, {"stallMs", 6000}},
       "the console's reply could not be read"},
  };
  for (const auto& c : cases) {
    console.script("GET", "/api/policy", c.reply);
    const auto policy = real_fetch(console.url("/api/policy"), "t", {});
    ASSERT_FALSE(policy) << c.what;
    EXPECT_EQ(policy.error(), c.error) << c.what;
  }
  EXPECT_EQ(console.records().size(), std::size(cases));  // the redirect was not followed
  // A token with a line break is refused before anything is sent.
  EXPECT_FALSE(real_fetch(console.url("/api/policy"), "t\r\nX: y", {}));
  EXPECT_EQ(console.records().size(), std::size(cases));
}
