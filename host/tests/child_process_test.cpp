#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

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
      {"exit 1", std::nullopt},               // failed, nothing printed: absent
      {"exit 0", ""},                         // succeeded, nothing printed: empty
      {"printf hello", "hello"},              // succeeded with output
      {"printf partial; exit 3", "partial"},  // failed but printed: the output
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b"},                         // invalid UTF-8 replaced
      {"kill -9 $$", std::nullopt},  // ended by a signal, nothing printed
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

// Whether a process has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(DefaultRunner, TimeOutKillsEverythingTheChildStarted) {
  // The child starts a descendant that would hold the output pipe open for 30 seconds.
  auto out = sh("sleep 30 & echo $!; wait", 300ms);
  ASSERT_TRUE(out);
  const pid_t descendant = std::stoi(*out);
  EXPECT_TRUE(ended(descendant)) << descendant;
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

TEST(Run, ChildStartsWithSigpipeAtItsDefault) {
  // The host ignores SIGPIPE for its own writes; a child must not inherit that, or a program
  // writing into a closed pipe carries on instead of ending.
  auto r = run({.program = SH, .args = {"-c", "grep '^SigIgn:' /proc/$$/status"}});
  ASSERT_TRUE(r && r->exited_ok);
  ASSERT_TRUE(r->out.starts_with("SigIgn:")) << r->out;
  const unsigned long long ignored = std::stoull(r->out.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(StartDetached, SharesTheHostsStandardError) {
  // Stand a pipe in for the host's standard error while the program starts.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  const auto started = child_process::start_detached(SH, {"-c", "echo from the child >&2"});
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  ASSERT_TRUE(started) << started.error();
  std::string got;
  char block[256];
  for (pollfd p{fds[0], POLLIN, 0}; poll(&p, 1, 5000) > 0;) {
    const ssize_t n = read(fds[0], block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<size_t>(n));
  }
  close(fds[0]);
  EXPECT_EQ(got, "from the child\n");
}

TEST(SystemProgram, FindsOnlyInSystemDirectories) {
  EXPECT_EQ(child_process::system_program("sh"), "/usr/bin/sh");
  EXPECT_EQ(child_process::system_program("../sh"), std::nullopt);
  EXPECT_EQ(child_process::system_program("no-such-program-zelvor"), std::nullopt);
}

TEST(OwnExecutable, IsTheRunningFileEvenAfterItWasReplaced) {
  const std::string self = child_process::own_executable();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(access(self.c_str(), X_OK), 0) << self;
  // Once an update has put a new file in its place, the system reports the old one as removed;
  // the path is what a restart starts again.
  EXPECT_EQ(child_process::without_deleted_mark("/opt/zelvor/zelvor (deleted)"), "/opt/zelvor/zelvor");
  EXPECT_EQ(child_process::without_deleted_mark("/opt/zelvor/zelvor"), "/opt/zelvor/zelvor");
  EXPECT_EQ(child_process::without_deleted_mark("/opt/zelvor (deleted)/zelvor"), "/opt/zelvor (deleted)/zelvor");
}
