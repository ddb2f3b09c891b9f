#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using child_process::default_runner;
using child_process::run;

namespace {
const std::string SH = "/bin/sh";

std::optional<std::string> sh(const std::string& script, std::chrono::milliseconds timeout = 2000ms) {
  return default_runner(SH, {"-c", script}, timeout);
}
}  // namespace

TEST(DefaultRunner, OutcomeTable) {
  struct Case {
    const char* script;
    std::optional<std::string> expected;
  } cases[] = {
      {"exit 1", std::nullopt},                 // failed, nothing printed: absent
      {"exit 0", ""},                           // succeeded, nothing printed: empty
      {"printf hello", "hello"},                // succeeded with output
      {"printf partial; exit 3", "partial"},    // failed but printed: the output
      {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},  // invalid UTF-8 replaced
      {"kill -9 $$", std::nullopt},             // ended by a signal, nothing printed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh(c.script), c.expected) << c.script;
  }
}

TEST(DefaultRunner, MissingProgramIsAbsentAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(default_runner("/nonexistent/program", {}, 5000ms), std::nullopt);
  EXPECT_EQ(default_runner("no-such-program-zelvor", {}, 5000ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(DefaultRunner, KillsAtDeadlineAndKeepsWhatWasPrinted) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sh("echo line; sleep 10", 300ms), "line\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(DefaultRunner, BackgroundChildHoldingOutputCostsOnlyTheGrace) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sh("printf early; sleep 5 &"), "early");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2s);
}

TEST(DefaultRunner, OutputCap) {
  // Exactly the cap is kept whole; past it, the block that would cross it is dropped.
  auto exact = sh("head -c 8388608 /dev/zero", 20000ms);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 8388608u);
  auto over = sh("head -c 9000000 /dev/zero", 20000ms);
  ASSERT_TRUE(over);
  EXPECT_LE(over->size(), 8388608u);
  EXPECT_GT(over->size(), 8388608u - 16384u * 2);
}

TEST(Run, InputAndStandardError) {
  auto r = run({.program = SH, .args = {"-c", "cat; echo oops >&2"}, .input = "from host", .capture_stderr = true});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exited_ok);
  EXPECT_EQ(r->out, "from host");
  EXPECT_EQ(r->err, "oops\n");
}

TEST(Run, ChildThatReadsNothingStillMeetsItsDeadline) {
  auto r = run({.program = SH, .args = {"-c", "sleep 10"}, .timeout = 300ms, .input = std::string(1 << 20, 'x')});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->exited_ok);
}

TEST(Run, RelativeProgramIsRefused) {
  auto r = run({.program = "sh", .args = {"-c", "true"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("absolute"), std::string::npos);
}

TEST(Run, StartFailureCarriesTheSystemText) {
  auto r = run({.program = "/nonexistent/zelvor"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(SystemProgram, FindsOnlyInSystemDirectories) {
  EXPECT_EQ(child_process::system_program("sh"), "/usr/bin/sh");
  EXPECT_EQ(child_process::system_program("../sh"), std::nullopt);
  EXPECT_EQ(child_process::system_program("no-such-program-zelvor"), std::nullopt);
}
