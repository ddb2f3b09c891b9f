#include "whatwg_url.h"

#include <gtest/gtest.h>

#include <random>

#include "json_text.h"
#include "temp_tree.h"

using nlohmann::json;

namespace {

json load_cases() {
  const auto text = TempTree::read(std::string(ZELVOR_TEST_DATA) + "/whatwg-url-cases.json");
  return json_text::parse(text.value_or("")).value_or(json::array());
}

json components(const whatwg_url::Url& url) {
  return {{"href", url.href()},         {"origin", url.origin()},   {"protocol", url.protocol()},
          {"username", url.username},   {"password", url.password}, {"host", url.host_and_port()},
          {"hostname", url.hostname()}, {"port", url.port_text()},  {"pathname", url.pathname()},
          {"search", url.search()},     {"hash", url.hash()}};
}

}  // namespace

// The table's expectations are what Node's WHATWG URL gives (scripts/url-cases.mjs).
TEST(WhatwgUrl, AgreesWithNodeOnEveryRowOfTheTable) {
  const json cases = load_cases();
  ASSERT_GE(cases.size(), 150u);
  int mismatches = 0;
  for (const auto& row : cases) {
    const std::string input = row["input"];
    std::optional<whatwg_url::Url> base;
    if (row.contains("base")) {
      auto parsed_base = whatwg_url::parse(row["base"].get<std::string>());
      ASSERT_TRUE(parsed_base) << row["base"];
      base = *parsed_base;
    }
    auto url = whatwg_url::parse(input, base ? &*base : nullptr);
    json expected = row;
    expected.erase("input");
    expected.erase("base");
    const json actual = url ? components(*url) : json{{"failure", true}};
    if (url) {
      // A serialization reads back as itself, so a URL stored by the host keeps its meaning.
      auto again = whatwg_url::parse(url->href());
      EXPECT_TRUE(again && again->href() == url->href()) << url->href();
    }
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "input " << json(input).dump() << (base ? " base " + base->href() : "") << "\n  expected "
                    << expected.dump() << "\n  actual   " << actual.dump()
                    << (url ? "" : "\n  reason   " + url.error());
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A small fuzz pass: the table's inputs with characters that steer the parser inserted,
// replaced or removed at random (fixed seed). The parser must neither crash nor produce a
// serialization that reads back differently.
TEST(WhatwgUrl, MutatedInputsNeverCrashAndReadBackTheSame) {
  const json cases = load_cases();
  const std::vector<std::string> pieces = {
      "/", "\\", ":", "@",        "[", "]",  "%",        "%2e",          ".",  "#",    "?",
      "0", "0x", "9", "\xC3\xA9", " ", "\t", "\xC3\x9F", "\xE3\x80\x82", "::", "xn--", "|"};
  std::mt19937 random(20240501);
  int parsed = 0;
  for (const auto& row : cases) {
    const std::string original = row["input"];
    for (int round = 0; round < 20; ++round) {
      std::string input = original;
      const size_t at = input.empty() ? 0 : random() % (input.size() + 1);
      switch (random() % 3) {
        case 0:
          input.insert(at, pieces[random() % pieces.size()]);
          break;
        case 1:
          input.replace(at, 1, pieces[random() % pieces.size()]);
          break;
        default:
          if (at < input.size()) input.erase(at, 1 + random() % 3);
      }
      auto url = whatwg_url::parse(input);
      if (!url) continue;
      ++parsed;
      auto again = whatwg_url::parse(url->href());
      ASSERT_TRUE(again) << json(input).dump() << " -> " << url->href();
      EXPECT_EQ(again->href(), url->href()) << json(input).dump();
      EXPECT_EQ(again->origin(), url->origin()) << json(input).dump();
    }
  }
  EXPECT_GT(parsed, 1000);
}

// Inputs where Node 20's parser departs from the standard; the host follows the standard
// (and ICU's UTS #46, as the web view does), so these are kept out of the Node table.
TEST(WhatwgUrl, FollowsTheStandardWhereNodeDeparts) {
  struct Case {
    const char* input;
    const char* base;
    std::optional<std::string> href;
  } cases[] = {
      {"hp://h/../..", nullptr, "hp://h/"},  // ".." at the end leaves an empty segment
      {"fe:/..", nullptr, "fe:/"},
      {"file:///C:0../..", nullptr, "file:///"},        // "C:0.." is no drive letter, so ".." removes it
      {"y#", "mailto:x", std::nullopt},                 // a base with an opaque path takes only "#..."
      {"http://a\xD7\x90.com", nullptr, std::nullopt},  // L then R in one label breaks the bidi rule
  };
  for (const auto& c : cases) {
    std::optional<whatwg_url::Url> base;
    if (c.base) base = *whatwg_url::parse(c.base);
    auto url = whatwg_url::parse(c.input, base ? &*base : nullptr);
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << c.input;
  }
}
