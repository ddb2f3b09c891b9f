#include <gtest/gtest.h>

#include <tuple>

#include "console_binding.h"
#include "test_console.h"

using console_binding::header_value;
using console_binding::identity_headers;
using console_binding::real_fetch;
using json = nlohmann::json;
using test_console::HostDir;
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
      {"stalled body",
       {{"json", json::object()}, {"stallAfterBytes", 1}, {"stallMs", 6000}},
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

namespace {

using console_binding::Verdict;

// A console fetch that answers from a table and remembers what it was asked.
struct FakeFetch {
  Result<json> answer = json::object();
  std::vector<std::tuple<std::string, std::string, http_client::Headers>> calls;
  console_binding::ConsoleFetch fn() {
    return [this](const std::string& url, const std::string& token, const http_client::Headers& headers) {
      calls.emplace_back(url, token, headers);
      return answer;
    };
  }
};

json enrolled(std::optional<json> cached_tools = std::nullopt) {
  json config = {{"installToken", "tok-1"}};
  if (cached_tools) config["allowedTools"] = *cached_tools;
  return config;
}

}  // namespace

TEST(PolicyAllows, ConsoleAnswerWinsAndCachedListDecidesWithoutOne) {
  const HostDir host("https://console.example");
  const Result<json> console_down = std::unexpected("console answered 500");
  struct Case {
    const char* what;
    json config;
    Result<json> answer;
    const char* tool;
    bool allowed;
  } cases[] = {
      {"listed", enrolled(), json{{"allowedTools", {"claude", "codex"}}}, "codex", true},
      {"not listed", enrolled(), json{{"allowedTools", {"claude", "codex"}}}, "copilot", false},
      {"empty list refuses whatever is cached", enrolled(json{"codex"}), json{{"allowedTools", json::array()}}, "codex",
       false},
      {"no list allows whatever is cached", enrolled(json::array()), json::object(), "codex", true},
      {"null list allows", enrolled(json::array()), json{{"allowedTools", nullptr}}, "codex", true},
      {"string list allows", enrolled(json::array()), json{{"allowedTools", "codex"}}, "codex", true},
      {"a policy that is not an object allows", enrolled(json::array()), json::array(), "codex", true},
      {"exact comparison", enrolled(), json{{"allowedTools", {"Codex"}}}, "codex", false},
      {"non-strings skipped", enrolled(), json{{"allowedTools", {1, "codex"}}}, "codex", true},
      {"down: cached list allows", enrolled(json{"copilot"}), console_down, "copilot", true},
      {"down: cached list refuses", enrolled(json{"copilot"}), console_down, "codex", false},
      {"down: no cached list refuses", enrolled(), console_down, "copilot", false},
      {"down: cached list not an array", enrolled(json{{"codex", true}}), console_down, "codex", false},
      {"down: cached non-strings skipped", enrolled(json{1, "codex"}), console_down, "codex", true},
  };
  for (const auto& c : cases) {
    FakeFetch fetch{c.answer, {}};
    const Verdict verdict = console_binding::policy_allows(c.config, host.dir, {}, c.tool, "me", "box", fetch.fn());
    EXPECT_EQ(verdict, (Verdict{std::nullopt, c.allowed})) << c.what;
    ASSERT_EQ(fetch.calls.size(), 1u) << c.what;
  }
}

TEST(PolicyAllows, WhoIsAskedAndWhatTheyAreTold) {
  FakeFetch fetch{json{{"allowedTools", {"codex"}}}, {}};
  const HostDir local("https://localhost:8443");
  EXPECT_EQ(console_binding::policy_allows(enrolled(), local.dir, {}, "codex", "j doe", "mac.local", fetch.fn()),
            (Verdict{std::nullopt, true}));
  ASSERT_EQ(fetch.calls.size(), 1u);
  const auto& [url, token, headers] = fetch.calls[0];
  EXPECT_EQ(url, "https://localhost:8443/api/policy");
  EXPECT_EQ(token, "tok-1");
  EXPECT_EQ(headers, identity_headers("j doe", "mac.local"));

  // Not enrolled, or enrolled with no console anywhere: may start, nobody is asked.
  const HostDir none;
  for (const json& config : {json::object(), json{{"installToken", ""}}, json{{"installToken", 5}}, enrolled()}) {
    fetch.calls.clear();
    EXPECT_EQ(console_binding::policy_allows(config, none.dir, {}, "copilot", "me", "box", fetch.fn()),
              (Verdict{std::nullopt, true}))
        << config.dump();
    EXPECT_TRUE(fetch.calls.empty()) << config.dump();
  }
}

TEST(PolicyAllows, WarningsComeWithTheVerdict) {
  FakeFetch fetch{json{{"allowedTools", {"codex"}}}, {}};
  // A broken record: no console, the warning, and the cached list decides.
  HostDir broken;
  broken.tree.write("Zelvor Host/console.json", "");
  const std::string broken_warning =
      "Zelvor is not sending its install token: the recorded console file is unreadable \xE2\x80\x94 re-enrol to "
      "record it again.";
  EXPECT_EQ(console_binding::policy_allows(enrolled(json{"codex"}), broken.dir, {}, "codex", "me", "box", fetch.fn()),
            (Verdict{broken_warning, true}));
  EXPECT_EQ(console_binding::policy_allows(enrolled(), broken.dir, {}, "codex", "me", "box", fetch.fn()),
            (Verdict{broken_warning, false}));
  EXPECT_TRUE(fetch.calls.empty());

  // An administrator's console over another recorded one: it is asked, and its warning comes
  // along also when the tool may start.
  const HostDir recorded("https://recorded.example");
  const admin_config::Admin admin{.server_url = "https://admin.example"};
  const Verdict verdict =
      console_binding::policy_allows(enrolled(), recorded.dir, admin, "codex", "me", "box", fetch.fn());
  EXPECT_TRUE(verdict.allowed);
  EXPECT_EQ(verdict.warning,
            "This device's console is set by your administrator (https://admin.example). Zelvor ignored "
            "https://recorded.example and sends its install token only to https://admin.example.");
  ASSERT_EQ(fetch.calls.size(), 1u);
  EXPECT_EQ(std::get<0>(fetch.calls[0]), "https://admin.example/api/policy");
}

TEST(PolicyAllows, RealConsoleAndAConsoleThatNeverAnswers) {
  TestConsole console;
  const HostDir host(console.origin());
  console.control({{"op", "policy"}, {"policy", {{"allowedTools", {"claude", "copilot"}}}}});
  EXPECT_EQ(
      console_binding::policy_allows(enrolled(), host.dir, {}, "copilot", "me", "box", console_binding::real_fetch),
      (Verdict{std::nullopt, true}));
  EXPECT_FALSE(
      console_binding::policy_allows(enrolled(), host.dir, {}, "codex", "me", "box", console_binding::real_fetch)
          .allowed);
  const json record = console.records()[0];
  EXPECT_EQ(record["path"], "/api/policy");
  EXPECT_EQ(sent_header_names(record),
            (std::vector<std::string>{"X-Install-Token", "X-Zelvor-User", "X-Zelvor-Device"}));

  console.script("GET", "/api/policy", {{"delayHeadMs", 30000}, {"json", json::object()}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(console_binding::policy_allows(enrolled(json{"codex"}), host.dir, {}, "codex", "me", "box",
                                           console_binding::real_fetch),
            (Verdict{std::nullopt, true}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}
