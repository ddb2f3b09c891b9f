#include "kill_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_tree.h"

namespace fs = std::filesystem;

namespace {
constexpr int64_t NOW = 1'700'000'000'000;

}  // namespace

TEST(KillVerdict, FreshnessTable) {
  struct Case {
    std::string text;
    bool fresh;
  } cases[] = {
      {R"({"ts": 1700000000000})", true},
      {R"({"ts": 1699999940000})", true},   // exactly a minute old
      {R"({"ts": 1699999939999})", false},  // a minute and a millisecond
      {R"({"ts": 1800000000000})", true},   // in the future
      {R"({"ts": 1700000000000, "reason": "x"})"
       "\n  ",
       true},                                 // other keys, trailing space
      {R"({"ts": "1700000000000"})", false},  // a string
      {R"({"ts": 1.5})", false},
      {R"({"ts": 1.7e12})", false},                // a number, but not an integer
      {R"({"ts": 9223372036854775808})", false},   // past the signed 64-bit range
      {R"({"ts": -9223372036854775808})", false},  // now − ts overflows: as old as can be
      {R"({"ts": null})", false},
      {R"({})", false},
      {R"([1700000000000])", false},
      {R"({"ts": 1700000000000} x)", false},  // anything after the value
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kill_session::is_fresh_verdict(c.text, NOW), c.fresh) << c.text;
}

TEST(KillVerdict, PassDeletesWhatItReadAndKeepsWhatItCouldNot) {
  std::vector<std::string> removed;
  const auto remove = [&](const std::string& path) { removed.push_back(path); };
  const auto clock = [] { return NOW; };
  const auto holding = [](std::optional<std::string> text) { return [text](const std::string&) { return text; }; };
  EXPECT_TRUE(kill_session::pass("/v", holding(R"({"ts": 1700000000000})"), remove, clock));
  EXPECT_FALSE(kill_session::pass("/v", holding(R"({"ts": 1})"), remove, clock));
  EXPECT_FALSE(kill_session::pass("/v", holding("garbage"), remove, clock));
  EXPECT_EQ(removed.size(), 3u);
  EXPECT_FALSE(kill_session::pass("/v", holding(std::nullopt), remove, clock));
  EXPECT_EQ(removed.size(), 3u);  // an unreadable file stays in place
}

TEST(KillVerdictFile, ReadsOnlyASmallRegularUtf8FileItself) {
  TempTree dir;
  const std::string plain = dir.write("plain", R"({"ts": 1})");
  EXPECT_EQ(kill_session::read_verdict_file(plain), R"({"ts": 1})");

  EXPECT_EQ(kill_session::read_verdict_file(dir.path("missing")), std::nullopt);

  const std::string link = dir.path("link");
  fs::create_symlink(plain, link);
  EXPECT_EQ(kill_session::read_verdict_file(link), std::nullopt);  // never through a link

  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kill_session::read_verdict_file(fifo), std::nullopt);  // and without blocking

  const std::string binary = dir.write("binary", "{\"ts\": 1}\xFF");
  EXPECT_EQ(kill_session::read_verdict_file(binary), std::nullopt);

  const std::string exact = dir.write("exact", std::string(kill_session::FILE_CAP, ' '));
  EXPECT_EQ(kill_session::read_verdict_file(exact)->size(), kill_session::FILE_CAP);

  // Past the cap the file is read (and so deleted) as no verdict, however it begins.
  const std::string big = dir.write("big", R"({"ts": 1700000000000})" + std::string(kill_session::FILE_CAP, ' '));
  EXPECT_EQ(kill_session::read_verdict_file(big), "");
}
