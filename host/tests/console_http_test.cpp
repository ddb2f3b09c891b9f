#include "console_http.h"

#include <gtest/gtest.h>

#include "test_console.h"

using namespace std::chrono_literals;
using console_http::ConsoleTarget;
using console_http::route_allowed;
using json = nlohmann::json;
using test_console::header_values;
using test_console::sent_header_names;
using test_console::TestConsole;

namespace {

ConsoleTarget target_at(const std::string& url, std::optional<std::string> install_token) {
  auto parsed = whatwg_url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return {parsed.value_or(whatwg_url::Url{}), std::move(install_token)};
}

}  // namespace

TEST(ConsoleRoutes, AllowList) {
  struct Case {
    const char* method;
    const char* path;
    bool credentialed, uncredentialed;
  } cases[] = {
      {"GET", "/api/policy", true, true},
      {"POST", "/api/device-report", true, false},
      {"POST", "/api/agent-posture", true, false},
      {"POST", "/api/prompt-event", true, false},
      {"POST", "/api/alerts", true, false},
      {"GET", "/api/health", false, true},
      {"GET", "/api/signup/claim", false, true},
      {"POST", "/api/signup", false, true},
      {"GET", "/d/abc", false, true},
      {"GET", "/d/a%2Fb", false, true},
      {"GET", "/d/", false, false},
      {"GET", "/d/abc/def", false, false},
      {"POST", "/d/abc", false, false},
      {"POST", "/api/policy", false, false},
      {"GET", "/api/alerts", false, false},
      {"GET", "/api/policy/", false, false},
      {"GET", "/api/poli%63y", false, false},
      {"get", "/api/policy", false, false},  // the caller upper-cases first
      {"PUT", "/api/alerts", false, false},
      {"", "/api/policy", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_allowed(c.method, c.path, true), c.credentialed) << c.method << " " << c.path;
    EXPECT_EQ(route_allowed(c.method, c.path, false), c.uncredentialed) << c.method << " " << c.path;
  }
}

TEST(ConsoleRoutes, PathRulesAndQuotedRefusal) {
  using namespace std::string_literals;
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/api/policy?tenant=acme", std::nullopt},
      {"/d/\xC3\xA9t\xC3\xA9", std::nullopt},  // 160 and above are allowed
      {"/api/../api/policy", std::nullopt},
      {"api/policy", R"(refused console path "api/policy")"},
      {"", R"(refused console path "")"},
      {"//x/y", R"(refused console path "//x/y")"},
      {"/a\\b", R"(refused console path "/a\\b")"},
      {"/a#b", R"(refused console path "/a#b")"},
      {"/a b", R"(refused console path "/a b")"},
      {"/a\tb", R"(refused console path "/a\tb")"},
      {"/a\r\n\"b", R"(refused console path "/a\r\n\"b")"},
      {"/a\0b"s, R"(refused console path "/a\0b")"},
      {"/a\x1B[31m", R"(refused console path "/a\u{1b}[31m")"},
      {"/a\x7F", R"(refused console path "/a\u{7f}")"},
      {"/a\xC2\x85", R"(refused console path "/a\u{85}")"},  // U+0085, a C1 control
      // Refused for its first character; what follows is shown as readable as it can be.
      {"x\xC3\xA9\xE2\x80\x8B\xCC\x81", "refused console path \"x\xC3\xA9\\u{200b}\\u{301}\""},
      // Bytes that are not UTF-8 show as U+FFFD, like the character itself.
      {"x\xFF\xC3\xEF\xBF\xBD", "refused console path \"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(console_http::path_refusal(c.path), c.refusal) << c.path;
}

TEST(ConsoleRoutes, ClientIdHeader) {
  using console_http::client_id_header;
  EXPECT_EQ(client_id_header("c-1a2b3c"), "c-1a2b3c");
  EXPECT_EQ(client_id_header(std::string(64, 'a')), std::string(64, 'a'));
  for (const std::optional<std::string>& dropped :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("c_1a2b"),
        std::optional<std::string>(std::string(65, 'a')), std::optional<std::string>("c 1"),
        std::optional<std::string>("c\xC3\xA9")}) {
    EXPECT_EQ(client_id_header(dropped), std::nullopt) << dropped.value_or("(none)");
  }
}

TEST(ConsoleSend, HeadersInOrderAndBodyAsSortedCompactJson) {
  TestConsole console;
  const ConsoleTarget target = target_at(console.url("/api/alerts"), "tok-1");
  const auto reply = console_http::send_with(target, "post", json{{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}, "c-1a2b3c",
                                             4s, {{"X-Extra", "e"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (json{{"body", {{"ok", true}}}, {"status", 200}}));
  EXPECT_EQ(reply->dump(), R"({"body":{"ok":true},"status":200})");
  const json record = console.records()[0];
  EXPECT_EQ(record["method"], "POST");
  EXPECT_EQ(record["bodyText"], R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(sent_header_names(record),
            (std::vector<std::string>{"X-Install-Token", "X-Client-Id", "X-Extra", "Content-Type"}));
  EXPECT_EQ(header_values(record, "X-Install-Token"), std::vector<std::string>{"tok-1"});
  EXPECT_EQ(header_values(record, "Content-Type"), std::vector<std::string>{"application/json"});
}

TEST(ConsoleSend, NoTokenNoClientIdNoBody) {
  TestConsole console;
  const auto policy = target_at(console.url("/api/policy"), std::nullopt);
  const auto alerts = target_at(console.url("/api/alerts"), std::nullopt);
  ASSERT_TRUE(console_http::send(policy, "GET", json(nullptr), std::nullopt, 4s));
  ASSERT_TRUE(console_http::send(alerts, "PoSt", std::nullopt, std::nullopt, 4s));
  const json records = console.records();
  EXPECT_TRUE(sent_header_names(records[0]).empty());
  EXPECT_EQ(records[0]["method"], "GET");
  EXPECT_EQ(records[0]["bodyText"], "");
  EXPECT_TRUE(sent_header_names(records[1]).empty());
  EXPECT_EQ(records[1]["method"], "POST");
}

TEST(ConsoleSend, EveryStatusIsAReplyAndOddBodiesReadAsNull) {
  TestConsole console;
  const std::string location = console.url("/api/health");
  struct Case {
    const char* what;
    json reply;
    json expected;
  } cases[] = {
      {"error status", {{"status", 500}, {"json", {{"error", "x"}}}}, {{"body", {{"error", "x"}}}, {"status", 500}}},
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", location}}}, {"text", "moved"}},
       {{"body", nullptr}, {"status", 302}}},
      {"not JSON", {{"text", "ok"}}, {{"body", nullptr}, {"status", 200}}},
      {"empty", {{"status", 204}}, {{"body", nullptr}, {"status", 204}}},
      {"latin-1",
       {{"headers", {{"Content-Type", "application/json; charset=iso-8859-1"}}}, {"base64", "eyJuIjoi6SJ9"}},
       {{"body", {{"n", "\xC3\xA9"}}}, {"status", 200}}},
      {"UTF-16 mark beats the label",
       {{"headers", {{"Content-Type", "application/json; charset=iso-8859-1"}}}, {"base64", "//57AH0A"}},
       {{"body", json::object()}, {"status", 200}}},
      {"over the cap", {{"jsonStringBytes", http_client::BODY_CAP + 1}}, {{"body", nullptr}, {"status", 200}}},
  };
  for (const auto& c : cases) {
    console.script("GET", "/api/policy", c.reply);
    const auto reply =
        console_http::send(target_at(console.url("/api/policy"), std::nullopt), "GET", std::nullopt, std::nullopt, 10s);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ(*reply, c.expected) << c.what;
  }
  // The redirect was not followed: only the scripted calls reached the console.
  EXPECT_EQ(console.records().size(), std::size(cases));
}

TEST(ConsoleSend, StalledBodyReadsAsNull) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"status", 200}, {"json", {{"a", 1}}}, {"stallAfterBytes", 2}});
  const auto body =
      console_http::send(target_at(console.url("/api/policy"), "t"), "GET", std::nullopt, std::nullopt, 500ms);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (json{{"body", nullptr}, {"status", 200}}));
}

TEST(ConsoleSend, TokenWithLineBreakSendsNothing) {
  TestConsole console;
  const auto target = target_at(console.url("/api/alerts"), "tok\r\nX-Evil: 1");
  const auto reply = console_http::send(target, "POST", json{{"a", 1}}, std::nullopt, 4s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().find("tok"), std::string::npos);
  EXPECT_TRUE(console.records().empty());
}
