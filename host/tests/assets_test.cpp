#include "assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "brotli_stream.h"
#include "build_settings.h"

namespace {

std::string brotli(const std::string& bytes) { return test_brotli::compress(bytes); }

constexpr const char* ORIGIN = "zelvor://localhost";
constexpr const char* INDEX = "<!DOCTYPE html><title>t</title>";

// A small table built the way the build tool builds the real one.
struct SmallTable {
  std::deque<std::string> storage;  // keeps the views valid
  std::vector<assets::Entry> entries;
  std::vector<std::string_view> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

  explicit SmallTable(bool with_index = true) {
    if (with_index) add("/index.html", brotli(INDEX), "'sha256-INLINE'");
    add("/src/app.js", brotli("export const x = 1;"));
    add("/data/threats.json", brotli("{\"threats\": []}"));
    add("/about.html", brotli("<p>about</p>"));
    add("/docs/index.html", brotli("<html>docs</html>"));
    add("/notes.txt", brotli("<!doctype html>sniffed"));
    add("/image.png", brotli("\x89PNG"));
    add("/broken.js", "not a brotli stream");
    add("/src/caf\xC3\xA9.css", brotli("body{}"));
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });
  }
  void add(std::string key, std::string compressed, std::string inline_hashes = "") {
    const auto& k = storage.emplace_back(std::move(key));
    const auto& c = storage.emplace_back(std::move(compressed));
    const auto& h = storage.emplace_back(std::move(inline_hashes));
    entries.push_back({k, c, h});
  }
  assets::Table table() const { return {entries, hashes}; }
};

}  // namespace

TEST(Assets, ServingRules) {
  const SmallTable small;
  const auto table = small.table();
  struct Case {
    const char* url;
    const char* body_prefix;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"zelvor://localhost/", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost/index.html?x=1#top", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost/src/app.js", "export", "text/javascript", false},
      {"zelvor://localhost/src/app.js/", "export", "text/javascript", false},
      {"zelvor://localhost/src%2Fapp.js", "export", "text/javascript", false},
      {"zelvor://localhost/%73rc/app.js", "export", "text/javascript", false},
      {"zelvor://localhost/data/threats.json", "{\"threats\"", "application/json", false},
      {"zelvor://localhost/about", "<p>about", "text/html", true},
      {"zelvor://localhost/docs", "<html>docs", "text/html", true},
      {"zelvor://localhost/docs/", "<html>docs", "text/html", true},
      {"zelvor://localhost/notes.txt", "<!doctype", "text/html", false},  // HTML by its content
      {"zelvor://localhost/image.png", "\x89PNG", "application/octet-stream", false},
      {"zelvor://localhost/src/caf%C3%A9.css", "body", "text/css", false},
      // Not in the table: the page itself, with its policy.
      {"zelvor://localhost/SRC/APP.JS", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost/missing", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost/../index.html", "<!DOCTYPE", "text/html", true},
      {"zelvor://localhost/broken.js", "<!DOCTYPE", "text/html", true},  // does not decompress
      {"zelvor://localhost/src/app.js%00", "<!DOCTYPE", "text/html", true},
  };
  for (const auto& c : cases) {
    const auto response = assets::serve(table, c.url, ORIGIN);
    EXPECT_EQ(response.status, 200) << c.url;
    EXPECT_TRUE(response.body.starts_with(c.body_prefix)) << c.url << ": " << response.body;
    EXPECT_EQ(response.content_type, c.type) << c.url;
    EXPECT_EQ(response.policy.has_value(), c.policy) << c.url;
  }
}

TEST(Assets, RequestPathDecodesAndReplacesInvalidUtf8) {
  EXPECT_EQ(assets::request_path("zelvor://localhost/a%2Fb/?q#f", ORIGIN), "/a/b");
  EXPECT_EQ(assets::request_path("zelvor://localhost/%FF%zz%4", ORIGIN), "/\xEF\xBF\xBD%zz%4");
}

TEST(Assets, WithoutAPageTheAnswerIsAnError) {
  const SmallTable small(/*with_index=*/false);
  const auto response = assets::serve(small.table(), "zelvor://localhost/nothing", ORIGIN);
  EXPECT_EQ(response.status, 500);
  EXPECT_FALSE(response.body.empty());
}

TEST(Assets, PolicyText) {
  const std::string configured = assets::configured_policy();
  EXPECT_EQ(configured, std::string("default-src 'self'; connect-src 'self' ipc: http://ipc.localhost ") +
                            build_settings::AI_PROVIDER_ORIGIN + "; style-src 'self' 'unsafe-inline'");
  if (std::string_view(build_settings::AI_PROVIDER_ORIGIN) == "https://api.anthropic.com") {
    EXPECT_EQ(configured.size(), 124u);
  }
  const SmallTable small;
  const auto response = assets::serve(small.table(), "zelvor://localhost/", ORIGIN);
  EXPECT_EQ(*response.policy, configured + "; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-INLINE'");
  // Four directives, script-src with 'self' first.
  EXPECT_EQ(std::count(response.policy->begin(), response.policy->end(), ';'), 3);
}
