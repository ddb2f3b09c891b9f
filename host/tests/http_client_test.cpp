#include "http_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "test_console.h"
#include "trusting_namespace.h"

using namespace std::chrono_literals;
using http_client::fetch;
using http_client::Method;
using http_client::Request;
using json = nlohmann::json;
using test_console::header_values;
using test_console::ScopedEnv;
using test_console::sent_header_names;
using test_console::TestConsole;

namespace {

using Clock = std::chrono::steady_clock;

using trusting_namespace::HTTPS_OPTIONS;
// The console the run inside the trusting namespace talks to.
constexpr const char* TRUSTED_ORIGIN = "ZELVOR_TEST_TRUSTED_HTTPS_ORIGIN";

// The descriptor flags of this process's connection to a local port, if it has one open.
std::optional<int> connection_flags(uint16_t port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return std::nullopt;
  std::optional<int> flags;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      flags = fcntl(fd, F_GETFD);
    }
  }
  closedir(fds);
  return flags;
}

}  // namespace

TEST(HttpClient, SendsHeadersInOrderAndEmptyValues) {
  TestConsole console;
  const auto reply =
      fetch({.url = console.url("/api/policy?tenant=acme"),
             .headers = {{"X-Install-Token", ""}, {"X-Zelvor-User", "me"}, {"X-Twice", "1"}, {"X-Twice", "2"}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  const json records = console.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "GET");
  EXPECT_EQ(records[0]["path"], "/api/policy?tenant=acme");
  EXPECT_EQ(sent_header_names(records[0]),
            (std::vector<std::string>{"X-Install-Token", "X-Zelvor-User", "X-Twice", "X-Twice"}));
  EXPECT_EQ(header_values(records[0], "X-Install-Token"), std::vector<std::string>{""});
  EXPECT_EQ(header_values(records[0], "X-Twice"), (std::vector<std::string>{"1", "2"}));
}

TEST(HttpClient, RefusesUnsendableHeadersAndSendsNothing) {
  TestConsole console;
  struct Case {
    std::string name, value;
  } cases[] = {
      {"X-Install-Token", "secret\r\nX-Evil: 1"},
      {"X-Install-Token", "secret\n"},
      {"X-Install-Token", std::string("a\0b", 3)},
      {"X-Install-Token", "a\x7F"},
      {"X Bad", "v"},
      {"", "v"},
      {"X-Colon:", "v"},
  };
  for (const auto& c : cases) {
    const auto reply = fetch({.url = console.url("/api/health"), .headers = {{"X-Ok", "1"}, {c.name, c.value}}});
    ASSERT_FALSE(reply) << c.name;
    // The text names the header but never shows the value, which may be a token.
    EXPECT_EQ(reply.error().find("secret"), std::string::npos) << reply.error();
  }
  EXPECT_TRUE(console.records().empty());
  // A tab is allowed inside a value.
  EXPECT_TRUE(fetch({.url = console.url("/api/health"), .headers = {{"X-Tab", "a\tb"}}}));
}

TEST(HttpClient, PostSendsTheBodyAndOnlyTheGivenContentType) {
  TestConsole console;
  ASSERT_TRUE(fetch({.method = Method::Post,
                     .url = console.url("/api/alerts"),
                     .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"a":2,"b":1})"}));
  ASSERT_TRUE(fetch({.method = Method::Post, .url = console.url("/api/alerts")}));
  ASSERT_TRUE(fetch({.method = Method::Get, .url = console.url("/api/policy"), .body = "{}"}));
  const json records = console.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["bodyText"], R"({"a":2,"b":1})");
  EXPECT_EQ(header_values(records[0], "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(header_values(records[0], "Expect").empty());
  // No body: no content type of libcurl's own.
  EXPECT_EQ(records[1]["method"], "POST");
  EXPECT_EQ(records[1]["bodyText"], "");
  EXPECT_TRUE(header_values(records[1], "Content-Type").empty());
  EXPECT_EQ(header_values(records[1], "Content-Length"), std::vector<std::string>{"0"});
  // A body on a GET is still a GET.
  EXPECT_EQ(records[2]["method"], "GET");
  EXPECT_EQ(records[2]["bodyText"], "{}");
}

TEST(HttpClient, RedirectIsTheReply) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"status", 302}, {"headers", {{"Location", console.url("/api/health")}}}});
  const auto reply = fetch({.url = console.url("/api/policy")});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(http_client::header(*reply, "location"), console.url("/api/health"));
  EXPECT_EQ(console.records().size(), 1u);
}

TEST(HttpClient, PathGoesOutExactlyAsGiven) {
  TestConsole console;
  ASSERT_TRUE(fetch({.url = console.url("/d/a%2Fb/../c")}));
  EXPECT_EQ(console.records()[0]["path"], "/d/a%2Fb/../c");
}

TEST(HttpClient, ConnectionIsCloseOnExec) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"delayHeadMs", 1500}, {"json", json::object()}});
  std::thread call([&console] { (void)fetch({.url = console.url("/api/policy")}); });
  const auto port = static_cast<uint16_t>(std::stoi(console.origin().substr(console.origin().rfind(':') + 1)));
  std::optional<int> flags;
  for (int tries = 0; tries < 100 && !flags; ++tries) {
    std::this_thread::sleep_for(10ms);
    flags = connection_flags(port);
  }
  call.join();
  ASSERT_TRUE(flags) << "no connection to the console was seen";
  EXPECT_TRUE(*flags & FD_CLOEXEC);
}

TEST(HttpClient, TimeOutBeforeTheHeadIsAnError) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"delayHeadMs", 10000}, {"json", json::object()}});
  const auto start = Clock::now();
  const auto reply = fetch({.url = console.url("/api/policy"), .timeout = 700ms});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 5s);
}

TEST(HttpClient, TimeOutDuringTheBodyKeepsTheStatus) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"status", 201}, {"json", {{"a", 1}}}, {"stallAfterBytes", 3}});
  const auto reply = fetch({.url = console.url("/api/policy"), .timeout = 700ms});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, std::nullopt);
  EXPECT_EQ(http_client::body_text(*reply), std::nullopt);
}

TEST(HttpClient, BodyPastTheCapReadsAsNone) {
  TestConsole console;
  console.script("GET", "/api/policy", {{"jsonStringBytes", http_client::BODY_CAP}});
  console.script("GET", "/api/policy", {{"jsonStringBytes", http_client::BODY_CAP + 1}});
  const auto at_cap = fetch({.url = console.url("/api/policy"), .timeout = 20s});
  ASSERT_TRUE(at_cap) << at_cap.error();
  ASSERT_TRUE(at_cap->body);
  EXPECT_EQ(at_cap->body->size(), http_client::BODY_CAP);
  const auto past_cap = fetch({.url = console.url("/api/policy"), .timeout = 20s});
  ASSERT_TRUE(past_cap) << past_cap.error();
  EXPECT_EQ(past_cap->status, 200);
  EXPECT_EQ(past_cap->body, std::nullopt);
}

// A download's limits: its own cap, no total time-out but a low-speed limit, and progress as the
// body arrives.
TEST(HttpClient, CapOfTheRequestAndProgressOfTheBody) {
  TestConsole console;
  const std::string body(100000, 'x');
  console.script("GET", "/release", {{"text", body}}, 2);
  size_t received = 0;
  std::optional<uint64_t> announced;
  const auto whole = fetch({.url = console.url("/release"),
                            .body_cap = body.size(),
                            .on_body = [&](size_t piece, std::optional<uint64_t> length) {
                              received += piece;
                              announced = length;
                            }});
  ASSERT_TRUE(whole && whole->body) << (whole ? whole->body_error : whole.error());
  EXPECT_EQ(whole->body->size(), body.size());
  EXPECT_EQ(received, body.size());
  EXPECT_EQ(announced, body.size());
  const auto over = fetch({.url = console.url("/release"), .body_cap = body.size() - 1});
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->body, std::nullopt);
  EXPECT_NE(over->body_error.find("larger than 99999 bytes"), std::string::npos) << over->body_error;
}

// A body taken piece by piece is never kept in the reply; the cap still counts every byte, and
// a sink that refuses a piece ends the transfer.
TEST(HttpClient, ABodySinkTakesTheBodyInsteadOfTheReply) {
  TestConsole console;
  const std::string body(300000, 'x');
  console.script("GET", "/release", {{"text", body}}, 3);
  std::string taken;
  const auto sink = [&](std::string_view piece) {
    taken += piece;
    return true;
  };
  const auto whole = fetch({.url = console.url("/release"), .body_sink = sink});
  ASSERT_TRUE(whole && whole->body) << (whole ? whole->body_error : whole.error());
  EXPECT_EQ(*whole->body, "");
  EXPECT_EQ(taken, body);

  const auto over = fetch({.url = console.url("/release"), .body_cap = body.size() - 1, .body_sink = sink});
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->body, std::nullopt);
  EXPECT_NE(over->body_error.find("larger than"), std::string::npos) << over->body_error;

  size_t pieces = 0;
  const auto refused =
      fetch({.url = console.url("/release"), .body_sink = [&](std::string_view) { return ++pieces < 2; }});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->body, std::nullopt);
  EXPECT_EQ(refused->body_error, "the reply body could not be taken");
  EXPECT_EQ(pieces, 2u);
}

// A status the caller does not want ends the transfer at the head: its body is never taken,
// however long it is, and the reply still tells the status and the headers.
TEST(HttpClient, AnUnwantedStatusEndsTheTransferBeforeTheBody) {
  TestConsole console;
  console.script("GET", "/release",
                 {{"status", 404},
                  {"headers", {{"X-Reason", "gone"}}},
                  {"text", std::string(5000, 'x')},
                  {"stallAfterBytes", 100}});
  console.script("GET", "/release", {{"text", "the release"}});
  size_t pieces = 0;
  std::vector<long> asked;
  const Request request{.url = console.url("/release"),
                        .body_sink = [&](std::string_view) { return ++pieces > 0; },
                        .accept_status =
                            [&](long status) {
                              asked.push_back(status);
                              return status == 200;
                            }};
  const auto start = Clock::now();
  const auto refused = fetch(request);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "the stalled body was waited for";
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(http_client::header(*refused, "X-Reason"), "gone");
  EXPECT_EQ(refused->body, std::nullopt);
  EXPECT_EQ(refused->body_error, "the reply body was not wanted for status 404");
  EXPECT_EQ(pieces, 0u);

  const auto wanted = fetch(request);
  ASSERT_TRUE(wanted && wanted->body) << (wanted ? wanted->body_error : wanted.error());
  EXPECT_EQ(wanted->status, 200);
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(asked, (std::vector<long>{404, 200}));
}

TEST(HttpClient, StalledBodyEndsAtTheLowSpeedLimitWithoutATotalTimeOut) {
  TestConsole console;
  console.script("GET", "/release", {{"text", std::string(5000, 'x')}, {"stallAfterBytes", 100}});
  const auto start = Clock::now();
  const auto reply = fetch({.url = console.url("/release"),
                            .timeout = 0ms,
                            .low_speed = http_client::LowSpeed{.bytes_per_second = 1000, .period = 1s}});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, std::nullopt);
  EXPECT_FALSE(reply->body_error.empty());
  EXPECT_LT(took, 20s) << "the stall lasts until the client gives up";
}

TEST(HttpClient, BodyTextFollowsTheReplyCharset) {
  TestConsole console;
  console.script("GET", "/api/policy",
                 {{"headers", {{"Content-Type", "application/json; charset=iso-8859-1"}}},
                  {"base64", "eyJuIjoi6SJ9"}});  // {"n":"<E9>"}
  const auto reply = fetch({.url = console.url("/api/policy")});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(http_client::body_text(*reply), "{\"n\":\"\xC3\xA9\"}");
}

TEST(HttpClient, UnreachableOrUnusableTargetIsAnError) {
  for (const std::string url : {"http://127.0.0.1:1/api/policy", "ftp://127.0.0.1/x", "not a url"}) {
    const auto reply = fetch({.url = url, .timeout = 2s});
    EXPECT_FALSE(reply) << url;
    if (!reply) {
      EXPECT_FALSE(reply.error().empty());
    }
  }
}

TEST(HttpClient, ProxyFromTheEnvironmentExceptForLoopback) {
  TestConsole console;
  TestConsole proxy;  // a console that records what a proxy would be asked
  const ScopedEnv http_proxy("http_proxy", proxy.origin());
  const ScopedEnv no_proxy("no_proxy", "");
  // A loopback destination is reached directly, never through the proxy.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = console.url("/api/health");
    url.replace(url.find("127.0.0.1"), 9, host);
    ASSERT_TRUE(fetch({.url = url})) << host;
  }
  EXPECT_EQ(console.records().size(), 2u);
  EXPECT_TRUE(proxy.records().empty());
  // So is the IPv6 loopback address, even where nothing listens there.
  EXPECT_FALSE(fetch({.url = "http://[::1]:1/api/health", .timeout = 2s}));
  EXPECT_TRUE(proxy.records().empty());
  // Any other destination goes through the proxy: it sees the absolute URL.
  ASSERT_TRUE(fetch({.url = "http://console.example.invalid/api/health"}));
  const json seen = proxy.records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "http://console.example.invalid/api/health");
}

TEST(HttpsConsole, UntrustedCertificateEndsTheCallBeforeAnythingIsSent) {
  TestConsole console(HTTPS_OPTIONS);
  ASSERT_TRUE(console.origin().starts_with("https://")) << console.origin();
  const auto reply = fetch({.url = console.url("/api/policy"), .headers = {{"X-Install-Token", "secret"}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().find("secret"), std::string::npos) << reply.error();
  EXPECT_TRUE(console.records().empty());
}

// The other half: with the throwaway CA as the system's trust store the same console answers.
// The test below runs in a child whose trust store is the CA.
TEST(HttpsConsole, CertificateFromTheSystemTrustStoreIsAccepted) {
  TestConsole console(HTTPS_OPTIONS);
  const ScopedEnv trusted(TRUSTED_ORIGIN, console.origin());
  const auto status = trusting_namespace::run_inside("HttpsConsole.InsideTheTrustingNamespace");
  if (!status) GTEST_SKIP() << status.error();
  EXPECT_EQ(*status, 0);
  const json records = console.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(header_values(records[0], "X-Install-Token"), std::vector<std::string>{"tok-1"});
}

TEST(HttpsConsole, InsideTheTrustingNamespace) {
  const char* origin = std::getenv(TRUSTED_ORIGIN);
  if (!trusting_namespace::inside() || origin == nullptr)
    GTEST_SKIP() << "run by CertificateFromTheSystemTrustStoreIsAccepted";
  const auto reply = fetch({.url = std::string(origin) + "/api/policy", .headers = {{"X-Install-Token", "tok-1"}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  ASSERT_TRUE(reply->body);
  EXPECT_TRUE(json::parse(*reply->body).contains("allowedTools"));
}
