// The console channel end to end against the test console: where a request may go, what it
// carries, and every refusal text in its order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "console_binding.h"
#include "console_http.h"
#include "platform.h"
#include "test_console.h"

using namespace std::chrono_literals;
using console_http::ConsoleRequest;
using json = nlohmann::json;
using test_console::header_values;
using test_console::HostDir;
using test_console::ScopedEnv;
using test_console::sent_header_names;
using test_console::TestConsole;

namespace {

using Names = std::vector<std::string>;

const json ENROLLED = {{"installToken", "tok-1"}, {"tenant", "acme"}};

ConsoleRequest credentialed(std::string method, std::string path, std::optional<json> body = std::nullopt) {
  return {.method = std::move(method), .path = std::move(path), .body = std::move(body), .credentialed = true};
}

ConsoleRequest uncredentialed(std::string method, std::string path, std::optional<std::string> base) {
  return {.method = std::move(method), .path = std::move(path), .base = std::move(base)};
}

}  // namespace

TEST(ConsoleTarget, CredentialedCallsGoToTheResolvedConsoleOnly) {
  const HostDir host("https://console.example");
  // The request's own base is never read for a credentialed call.
  auto request = credentialed("get", "/api/policy?tenant=acme");
  request.base = "https://attacker.example";
  const auto target = console_http::target(request, host.dir, ENROLLED, {});
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->url.href(), "https://console.example/api/policy?tenant=acme");
  EXPECT_EQ(target->install_token, "tok-1");
  // The administrator's console wins over the recorded one.
  const auto admin = console_http::target(request, host.dir, ENROLLED, {.server_url = "https://admin.example"});
  ASSERT_TRUE(admin) << admin.error();
  EXPECT_EQ(admin->url.href(), "https://admin.example/api/policy?tenant=acme");
  // An uncredentialed call goes to its own base and carries no token.
  const auto open =
      console_http::target(uncredentialed("GET", "/api/policy", "HTTP://LocalHost:8080/x"), host.dir, ENROLLED, {});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->url.href(), "http://localhost:8080/api/policy");
  EXPECT_EQ(open->install_token, std::nullopt);
}

TEST(ConsoleTarget, RefusalsInTheirOrder) {
  const HostDir recorded("https://console.example");
  const HostDir none;
  HostDir broken;
  broken.tree.write("Zelvor Host/console.json", "");
  const json not_enrolled = {{"serverUrl", "https://console.example"}};
  struct Case {
    ConsoleRequest request;
    const HostDir& host;
    json config;
    std::optional<std::string> refusal;  // none: admitted
  } cases[] = {
      // The path comes first, then the token, then the console or the base, then the route.
      {credentialed("PUT", "api/policy"), none, json::object(), R"(refused console path "api/policy")"},
      {credentialed("POST", "/api/alerts"), recorded, not_enrolled, "this device is not enrolled"},
      {credentialed("POST", "/api/alerts"), recorded, {{"installToken", ""}}, "this device is not enrolled"},
      {credentialed("PUT", "/api/nothing"), recorded, {{"installToken", 7}}, "this device is not enrolled"},
      {credentialed("GET", "/api/policy"), none, ENROLLED, "no console is recorded for this device"},
      {credentialed("PUT", "/api/nothing"), none, ENROLLED, "no console is recorded for this device"},
      {credentialed("PUT", "/api/nothing"), broken, ENROLLED,
       "Zelvor is not sending its install token: the recorded console file is unreadable \xE2\x80\x94 re-enrol to "
       "record it again."},
      {uncredentialed("PUT", "/api/nothing", std::nullopt), none, json::object(), "no console named"},
      {uncredentialed("PUT", "/api/nothing", "ftp://localhost"), none, json::object(), "ftp: is not an https URL"},
      {credentialed("GET", "/api/policy"), broken, ENROLLED,
       "Zelvor is not sending its install token: the recorded console file is unreadable \xE2\x80\x94 re-enrol to "
       "record it again."},
      {uncredentialed("GET", "/d/abc", std::nullopt), none, json::object(), "no console named"},
      {uncredentialed("GET", "/d/abc", "http://console.example"), none, json::object(),
       "http://console.example is not https (plain http is allowed only for localhost)"},
      {uncredentialed("GET", "/d/abc", "console.example"), none, json::object(), R"("console.example" is not a URL)"},
      {credentialed("GET", "/api/../api/policy"), recorded, ENROLLED, std::nullopt},
      {credentialed("GET", "/api/policy/"), recorded, ENROLLED, "refused console route GET /api/policy/"},
      {credentialed("GET", "/api/poli%63y"), recorded, ENROLLED, "refused console route GET /api/poli%63y"},
      {credentialed("GET", "/api/p\xC3\xA9"), recorded, ENROLLED, "refused console route GET /api/p%C3%A9"},
      {credentialed("post", "/api/alerts"), recorded, ENROLLED, std::nullopt},
      {credentialed("PUT", "/api/alerts"), recorded, ENROLLED, "refused console route PUT /api/alerts"},
      {credentialed("", "/api/policy"), recorded, ENROLLED, "refused console route  /api/policy"},
      {credentialed("GET", "/api/health"), recorded, ENROLLED, "refused console route GET /api/health"},
      {uncredentialed("GET", "/api/policy", "https://console.example"), none, json::object(), std::nullopt},
      {uncredentialed("GET", "/d/", "https://console.example"), none, json::object(), "refused console route GET /d/"},
      {uncredentialed("GET", "/d/abc/def", "https://console.example"), none, json::object(),
       "refused console route GET /d/abc/def"},
      {uncredentialed("GET", "/d/a%2Fb", "https://console.example"), none, json::object(), std::nullopt},
      {uncredentialed("POST", "/api/alerts", "https://console.example"), none, json::object(),
       "refused console route POST /api/alerts"},
  };
  for (const auto& c : cases) {
    const auto target = console_http::target(c.request, c.host.dir, c.config, {});
    const std::string label = c.request.method + " " + c.request.path;
    if (c.refusal) {
      ASSERT_FALSE(target) << label;
      EXPECT_EQ(target.error(), *c.refusal) << label;
    } else {
      EXPECT_TRUE(target) << label << ": " << target.error();
    }
  }
  // An unenrolled device never starts a first-use migration through the channel.
  const HostDir fresh;
  EXPECT_FALSE(console_http::target(credentialed("GET", "/api/policy"), fresh.dir, not_enrolled, {}));
  const auto record = console_binding::read_binding(fresh.dir);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, std::nullopt);
}

TEST(ConsoleFetch, TokenAndIdentityOnlyWhereAllowed) {
  TestConsole console;
  const HostDir host(console.origin());
  const ScopedEnv user("USER", "j doe");
  const std::string device = console_binding::header_value(platform::hostname());

  auto policy = credentialed("GET", "/api/policy?tenant=acme");
  policy.client_id = "c-1a2b3c";
  const auto reply = console_http::fetch(policy, host.dir, ENROLLED, {});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->at("status"), 200);
  ASSERT_TRUE(
      console_http::fetch(credentialed("POST", "/api/alerts", json{{"b", 1}, {"a", 2}}), host.dir, ENROLLED, {}));
  auto signup = uncredentialed("POST", "/api/signup", console.origin());
  signup.body = json{{"name", "n"}, {"email", "e@x.test"}, {"claim", true}};
  signup.client_id = "c_1a2b";  // not a valid client id: dropped, the call still goes out
  ASSERT_TRUE(console_http::fetch(signup, host.dir, ENROLLED, {}));
  ASSERT_TRUE(console_http::fetch(uncredentialed("GET", "/api/policy", console.origin()), host.dir, ENROLLED, {}));

  const json records = console.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["path"], "/api/policy?tenant=acme");
  EXPECT_EQ(sent_header_names(records[0]),
            (Names{"X-Install-Token", "X-Client-Id", "X-Zelvor-User", "X-Zelvor-Device"}));
  EXPECT_EQ(header_values(records[0], "X-Install-Token"), Names{"tok-1"});
  EXPECT_EQ(header_values(records[0], "X-Zelvor-User"), Names{"j%20doe"});
  EXPECT_EQ(header_values(records[0], "X-Zelvor-Device"), Names{device});
  // A report: the token and the body, never the identity headers.
  EXPECT_EQ(sent_header_names(records[1]), (Names{"X-Install-Token", "Content-Type"}));
  EXPECT_EQ(records[1]["bodyText"], R"({"a":2,"b":1})");
  // Uncredentialed: neither the token nor the identity headers.
  EXPECT_EQ(sent_header_names(records[2]), Names{"Content-Type"});
  EXPECT_TRUE(sent_header_names(records[3]).empty());
}

TEST(ConsoleFetch, AdministratorConsoleWinsWithoutAWarningInTheReply) {
  TestConsole console;
  const HostDir host("https://recorded.example");
  const json config = {{"installToken", "tok-1"}, {"serverUrl", "https://user.example"}};
  const auto reply =
      console_http::fetch(credentialed("GET", "/api/policy"), host.dir, config, {.server_url = console.origin()});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->size(), 2u);
  EXPECT_TRUE(reply->contains("body") && reply->contains("status"));
  EXPECT_EQ(console.records().size(), 1u);
}

TEST(ConsoleFetch, RedirectComesBackAndIsNotFollowed) {
  TestConsole console;
  const HostDir host(console.origin());
  console.script("GET", "/api/policy", {{"status", 302}, {"headers", {{"Location", console.url("/api/health")}}}});
  const auto reply = console_http::fetch(credentialed("GET", "/api/policy"), host.dir, ENROLLED, {});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (json{{"body", nullptr}, {"status", 302}}));
  EXPECT_EQ(console.records().size(), 1u);
}

TEST(ConsoleFetch, StalledHeadIsAnErrorNearFourSeconds) {
  TestConsole console;
  const HostDir host(console.origin());
  console.script("GET", "/api/policy", {{"delayHeadMs", 30000}, {"json", json::object()}});
  const auto start = std::chrono::steady_clock::now();
  const auto head = console_http::fetch(credentialed("GET", "/api/policy"), host.dir, ENROLLED, {});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(head);
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 8s);
}

TEST(ConsoleFetch, StalledBodyGivesTheStatusWithBodyNull) {
  TestConsole console;
  const HostDir host(console.origin());
  console.script("POST", "/api/alerts", {{"status", 200}, {"json", {{"ok", true}}}, {"stallAfterBytes", 2}});
  const auto body = console_http::fetch(credentialed("POST", "/api/alerts", json{{"a", 1}}), host.dir, ENROLLED, {});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (json{{"body", nullptr}, {"status", 200}}));
}

TEST(ConsoleFetch, TokenWithLineBreakSendsNothing) {
  TestConsole console;
  const HostDir host(console.origin());
  const json config = {{"installToken", "tok\r\nX-Injected: 1"}};
  const auto reply = console_http::fetch(credentialed("POST", "/api/alerts", json{{"a", 1}}), host.dir, config, {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().find("tok"), std::string::npos) << "the token never appears in a text";
  EXPECT_TRUE(console.records().empty());
}

TEST(ConsoleFetch, LoopbackConsoleIsReachedDirectlyWithAProxySet) {
  TestConsole console;
  TestConsole proxy;
  const HostDir host(console.origin());
  const ScopedEnv http_proxy("http_proxy", proxy.origin());
  const ScopedEnv all_proxy("all_proxy", proxy.origin());
  ASSERT_TRUE(console_http::fetch(credentialed("GET", "/api/policy"), host.dir, ENROLLED, {}));
  EXPECT_EQ(console.records().size(), 1u);
  EXPECT_TRUE(proxy.records().empty());
}
