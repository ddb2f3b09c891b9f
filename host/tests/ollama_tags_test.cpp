#include "ollama_tags.h"

#include <gtest/gtest.h>

#include "json_text.h"
#include "loopback_server.h"

using local_model_names::fetch_ollama_tags_loopback;
using local_model_names::parse_ollama_tags;
using namespace std::chrono_literals;

namespace {

const std::string BODY = R"({"models":[{"name":"a:1"}]})";  // 27 bytes

std::optional<local_model_names::Tags> exchange(std::vector<std::string> pieces,
                                                std::chrono::milliseconds budget = 1000ms) {
  LoopbackServer server(std::move(pieces));
  EXPECT_TRUE(server.ok());
  return fetch_ollama_tags_loopback(budget, server.port());
}

std::string head(const std::string& status, const std::string& headers) { return status + "\r\n" + headers + "\r\n"; }

std::string with_length(size_t length) {
  return head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(length) + "\r\n");
}

// A body of exactly `size` bytes that is a tag list of one name.
std::string padded_body(size_t size) {
  std::string body = R"({"models":[{"name":"big"}],"pad":")";
  body += std::string(size - body.size() - 2, 'x');
  return body + "\"}";
}

}  // namespace

TEST(OllamaTags, RequestIsOnePlainGet) {
  LoopbackServer server({with_length(BODY.size()) + BODY});
  ASSERT_TRUE(server.ok());
  const auto tags = fetch_ollama_tags_loopback(1000ms, server.port());
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->names, std::vector<std::string>{"a:1"});
  EXPECT_FALSE(tags->truncated);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("GET /api/tags HTTP/1.1\r\n")) << request;
  const std::string lines[] = {"\r\nAccept: application/json\r\n", "\r\nConnection: close\r\n",
                               "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"};
  for (const std::string& line : lines) {
    EXPECT_NE(request.find(line), std::string::npos) << line << " in " << request;
  }
}

TEST(OllamaTags, ReplyFramings) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool answers;
  } cases[] = {
      {"content length", {with_length(27) + BODY}, true},
      {"chunked, sizes a and 11",
       {head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n"), "a\r\n" + BODY.substr(0, 10) + "\r\n",
        "11\r\n" + BODY.substr(10) + "\r\n0\r\n\r\n"},
       true},
      {"chunk extension",
       {head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "a;ext=1\r\n" + BODY.substr(0, 10) + "\r\n11\r\n" +
        BODY.substr(10) + "\r\n0\r\nTrailer: x\r\n\r\n"},
       true},
      {"HTTP/1.0 until the end", {head("HTTP/1.0 200 OK", "") + BODY}, true},
      {"lower-case length", {head("HTTP/1.1 200 OK", "content-length: 27\r\n") + BODY}, true},
      {"length split from the head", {with_length(27), BODY.substr(0, 5), BODY.substr(5)}, true},
      // A space before the colon makes it some other header: the body runs to the end.
      {"not a length header", {head("HTTP/1.1 200 OK", "Content-Length : 5\r\n") + BODY}, true},
      {"404", {head("HTTP/1.1 404 Not Found", "Content-Length: 27\r\n") + BODY}, false},
      {"HTTP/2", {head("HTTP/2 200", "Content-Length: 27\r\n") + BODY}, false},
      {"status 2000", {head("HTTP/1.1 2000 OK", "Content-Length: 27\r\n") + BODY}, false},
      {"closed without a status line", {""}, false},
      {"two lengths", {head("HTTP/1.1 200 OK", "Content-Length: 27\r\nContent-Length: 27\r\n") + BODY}, false},
      {"length and chunked",
       {head("HTTP/1.1 200 OK", "Content-Length: 27\r\nTransfer-Encoding: chunked\r\n") + "1b\r\n" + BODY +
        "\r\n0\r\n\r\n"},
       false},
      {"length not a number", {head("HTTP/1.1 200 OK", "Content-Length: 2x7\r\n") + BODY}, false},
      {"short body", {with_length(40) + BODY}, false},
      {"not JSON", {with_length(5) + "hello"}, false},
      {"no models array", {with_length(13) + R"({"models":{}})"}, false},
      {"head over its budget",
       {head("HTTP/1.1 200 OK", "X-Pad: " + std::string(16400, 'p') + "\r\nContent-Length: 27\r\n") + BODY},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.pieces).has_value(), c.answers) << c.what;
}

TEST(OllamaTags, BodyLimit) {
  const auto at_limit =
      exchange({with_length(local_model_names::BODY_LIMIT) + padded_body(local_model_names::BODY_LIMIT)});
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->names, std::vector<std::string>{"big"});
  EXPECT_FALSE(
      exchange({with_length(local_model_names::BODY_LIMIT + 1) + padded_body(local_model_names::BODY_LIMIT + 1)}));
  // Without a length the limit holds as well.
  EXPECT_FALSE(exchange({head("HTTP/1.0 200 OK", "") + padded_body(local_model_names::BODY_LIMIT + 1)}));
}

TEST(OllamaTags, SilentServerCostsOnlyTheBudget) {
  LoopbackServer server({}, /*hold=*/true);
  ASSERT_TRUE(server.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_ollama_tags_loopback(300ms, server.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(fetch_ollama_tags_loopback(0ms, server.port()));
}

TEST(OllamaTags, NamesOfTheList) {
  using json = json_text::json;
  // Elements without a usable name first: they are skipped, not counted.
  json models = json::array({json{{"name", ""}}, json{{"name", 5}}, json{{"size", 1}}, "x"});
  for (int i = 0; i < 1200; ++i) models.push_back({{"name", "m" + std::to_string(i)}});
  const auto tags = parse_ollama_tags(json_text::compact({{"models", models}}));
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->names.size(), 1000u);
  EXPECT_EQ(tags->names.front(), "m0");
  EXPECT_EQ(tags->names.back(), "m999");
  EXPECT_TRUE(tags->truncated);

  const auto exactly = parse_ollama_tags(R"({"models":[{"name":"a"},{"name":"b"}]})");
  ASSERT_TRUE(exactly);
  EXPECT_FALSE(exactly->truncated);
  EXPECT_FALSE(parse_ollama_tags("[]"));
  EXPECT_FALSE(parse_ollama_tags(R"({"models": null})"));
}
