// The agent session against real children in real pseudo-terminals: small shell scripts
// stand in for the agent command-line tool, and a fake machine stands in for the
// configuration, the start gate and the credential store.
#include "term_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fake_shell.h"
#include "fake_store.h"
#include "kill_session.h"
#include "pty.h"
#include "temp_tree.h"
#include "utf8.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string KILL_LINE =
    "\r\n\x1b[31m[Zelvor] session terminated by policy (kill verdict) \xe2\x80\x94 nothing further was run.\x1b[0m\r\n";

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ended(pid);
}

// The number after `label` in the text ("child:1234" → 1234).
pid_t pid_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(text.substr(at + label.size())));
}

class Session : public ::testing::Test {
 protected:
  ~Session() override { (void)term_session::kill(app, term); }

  // Writes an executable shell script that plays the agent; returns its path.
  std::string agent(const std::string& body, const std::string& name = "agent") {
    const std::string path = home + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    tools["claude"] = tools["codex"] = tools["copilot"] = path;
    return path;
  }

  term_session::Machine machine() {
    term_session::Machine m;
    m.read_config = [this] { return config; };
    m.config_rewritable = [this] { return !file_malformed && config.is_object(); };
    m.config_dir = [this] { return home + "/.zelvor"; };
    m.write_config_keys = [this](const json& keys, const std::vector<std::string>& removed) -> Result<void> {
      for (const auto& key : removed) config.erase(key);
      for (const auto& [key, value] : keys.items()) config[key] = value;
      writes.push_back(config);
      return {};
    };
    m.find_tool = [this](const std::string& tool) -> std::optional<std::string> {
      const auto it = tools.find(tool);
      return it == tools.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    m.start_gate = [this](const std::string& tool) {
      gate_calls.push_back(tool);
      return gate;
    };
    m.credentials = &store;
    m.environment = [this] { return environment; };
    m.sandbox = [this](const std::string& tool_path, const std::string&) -> Result<agent_sandbox::Launch> {
      sandbox_calls.push_back(tool_path);
      return sandbox;
    };
    m.start_thread = threads;
    return m;
  }

  Result<json> open(const std::optional<std::string>& tool = std::nullopt, uint16_t cols = 80, uint16_t rows = 24) {
    return term_session::open(app, term, cols, rows, tool, machine());
  }

  // The page's side of the output flow: it acknowledges the oldest "term-data" events it got.
  void acknowledge(size_t events) {
    ASSERT_EQ(term_session::acknowledge(term, events), json(nullptr));
    acknowledged += events;
  }
  // The bytes of the events the page got and has not acknowledged.
  size_t outstanding() const {
    const auto blocks = shell->payloads("term-data");
    size_t bytes = 0;
    for (size_t i = acknowledged; i < blocks.size(); ++i) bytes += blocks[i].get_ref<const std::string&>().size();
    return bytes;
  }
  // Acknowledges the oldest events as long as `floor` bytes or more stay outstanding.
  void acknowledge_down_to(size_t floor) {
    const auto blocks = shell->payloads("term-data");
    for (size_t left = outstanding(); acknowledged < blocks.size(); acknowledge(1)) {
      const size_t next = blocks[acknowledged].get_ref<const std::string&>().size();
      if (left - next < floor) return;
      left -= next;
    }
  }
  // A page that starts over with `term_open`: what it was sent before is no longer its to
  // acknowledge.
  void forget_what_was_sent() { acknowledged = shell->count("term-data"); }
  // Waits until no event has come for a while (the reader waits for the page, or the agent is
  // quiet); false when events kept coming.
  bool settles(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t seen = shell->events().size(); std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(quiet);
      const size_t now = shell->events().size();
      if (now == seen) return true;
      seen = now;
    }
    return false;
  }

  TempTree tree;
  const std::string home = tree.root();
  Term term;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(&term);
  AppHandle app{shell};
  json config = json::object();
  bool file_malformed = false;  // the file is there but is not JSON: it reads as an empty object
  std::vector<json> writes;
  std::map<std::string, std::string> tools;
  term_session::GateVerdict gate;
  std::vector<std::string> gate_calls;
  FakeStore store;
  std::vector<std::string> environment{"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  Result<agent_sandbox::Launch> sandbox;
  std::vector<std::string> sandbox_calls;
  size_t acknowledged = 0;  // "term-data" events the page has acknowledged
  std::function<Result<void>(const char*, std::function<void()>)> threads = term_session::start_detached;
};

TEST_F(Session, OutputIsOneUtf8StreamAcrossReadsAndEndsWithTermExit) {
  // "€" is E2 82 AC: the first two bytes and the last arrive in separate reads.
  agent(R"(printf 'A\342\202'; sleep 0.3; printf '\254B')");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 1; }));
  EXPECT_NE(shell->data_text().find("A\xe2\x82\xac"
                                    "B"),
            std::string::npos);
  const auto blocks = shell->payloads("term-data");
  ASSERT_GE(blocks.size(), 3u);  // the launching line, "A", "€B"
  EXPECT_EQ(blocks[0], "\x1b[2m[Zelvor] launching claude\xe2\x80\xa6\x1b[0m\r\n");
  for (const auto& block : blocks) {
    const auto text = block.get<std::string>();
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split: " << text;
  }
  EXPECT_EQ(shell->payloads("term-exit")[0], nullptr);
}

TEST_F(Session, InputResizeAndControllingTerminalReachTheAgent) {
  agent(R"(echo ready
while read line; do
  case "$line" in
    size) stty size ;;
    tty) { : </dev/tty; } 2>/dev/null && echo ctty-ok ;;
    *) echo "got:$line" ;;
  esac
done)");
  ASSERT_TRUE(open(std::nullopt, 80, 24));
  ASSERT_TRUE(shell->wait_for_text("ready"));
  ASSERT_TRUE(term_session::input(term, "size\r"));
  EXPECT_TRUE(shell->wait_for_text("24 80"));
  ASSERT_TRUE(term_session::resize(term, 132, 40));
  ASSERT_TRUE(term_session::input(term, "size\r"));
  EXPECT_TRUE(shell->wait_for_text("40 132"));
  ASSERT_TRUE(term_session::input(term, "h\xC3\xA9llo\r"));
  EXPECT_TRUE(shell->wait_for_text("got:h\xC3\xA9llo"));
  ASSERT_TRUE(term_session::input(term, "tty\r"));
  EXPECT_TRUE(shell->wait_for_text("ctty-ok"));
}

TEST_F(Session, WithoutASessionInputAndResizeDoNothingAndKillFindsNothing) {
  EXPECT_EQ(term_session::input(term, "x"), json(nullptr));
  EXPECT_EQ(term_session::resize(term, 10, 10), json(nullptr));
  EXPECT_EQ(term_session::kill(app, term), false);
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Session, KillEndsTheAgentAndItsChildrenAndSaysSo) {
  agent(R"(sleep 100 & echo "child:$!"; echo "agent:$$"; wait)");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_for_text("agent:"));
  const std::string text = shell->data_text();
  const pid_t child = pid_after(text, "child:");
  const pid_t agent_pid = pid_after(text, "agent:");
  ASSERT_GT(child, 0);
  ASSERT_GT(agent_pid, 0);
  const size_t before = shell->events().size();

  EXPECT_EQ(term_session::kill(app, term), true);
  EXPECT_TRUE(ends_within(agent_pid, 1s));
  EXPECT_TRUE(ends_within(child, 1s));
  const auto events = shell->events();
  ASSERT_GE(events.size(), before + 2);
  EXPECT_EQ(events[before].name, "term-data");
  EXPECT_EQ(events[before].payload, KILL_LINE);
  EXPECT_EQ(events[before + 1].name, "term-exit");
  // Once the terminal has closed, the output reader says so too.
  EXPECT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 2; }));

  const size_t after = shell->events().size();
  EXPECT_EQ(term_session::kill(app, term), false);
  EXPECT_EQ(shell->events().size(), after);
}

// A kill the system refuses is not announced as done: the page hears nothing, the command says
// why, and the agent stays in its slot for a later kill. The refusal is real: the kill runs in
// a process that gave up root, against an agent that root started.
TEST(FailedKill, IsNotAnnouncedAndKeepsTheAgentKillable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to start an agent that the killing process may not signal";
  auto pair = pty::open_pair(24, 80);
  ASSERT_TRUE(pair);
  const auto pid = pty::spawn(*pair, {"/bin/sleep", {"100"}, {"PATH=/usr/bin:/bin"}, "/"});
  ASSERT_TRUE(pid);
  const auto agent = std::make_shared<pty::Child>(*pid);
  EXPECT_EXIT(
      {
        constexpr uid_t NOBODY = 65534;
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
        Term term;
        const auto shell = std::make_shared<FakeShell>(&term);
        const AppHandle app{shell};
        term.output.exchange(std::make_shared<OutputGate>());
        term.killer.exchange(agent);
        const auto killed = term_session::kill(app, term);
        if (killed) _exit(3);
        std::cerr << killed.error() << "\n";
        if (!shell->events().empty()) _exit(4);
        _exit(term.killer.get() == agent ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "kill failed: Operation not permitted");
  EXPECT_FALSE(ended(*pid));
  EXPECT_TRUE(agent->kill_group());
  agent->wait();
}

TEST_F(Session, ReopeningEndsTheEarlierAgentAndSilencesIt) {
  agent(R"(echo "first:$$"; while :; do echo tick; sleep 0.05; done)", "first");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_for_text("tick"));
  const pid_t first = pid_after(shell->data_text(), "first:");
  agent(R"(echo "second:$$"; exec sleep 100)", "second");
  ASSERT_TRUE(open());
  const size_t reopened = shell->events().size();
  EXPECT_TRUE(ends_within(first, 1s));
  ASSERT_TRUE(shell->wait_for_text("second:"));
  std::this_thread::sleep_for(300ms);
  const auto events = shell->events();
  for (size_t i = reopened; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_NE(e.name, "term-exit") << "the earlier session's end was reported after the reopen";
    if (e.name == "term-data") {
      EXPECT_EQ(e.payload.get<std::string>().find("tick"), std::string::npos);
    }
  }
  // The kill reaches the newest session.
  const pid_t second = pid_after(shell->data_text(), "second:");
  EXPECT_EQ(term_session::kill(app, term), true);
  EXPECT_TRUE(ends_within(second, 1s));
}

// The agent's output as the page must see it: "term-data" from the first line of `marker` on.
std::string output_from(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at);
}

// Whether `text` is `line` repeated, the last time perhaps cut short.
bool repeats(const std::string& text, const std::string& line) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != line[i % line.size()]) return false;
  }
  return true;
}

TEST_F(Session, AFloodWaitsPastTheHighWatermarkAndReadsAgainBelowTheLowOne) {
  agent("exec yes 0123456789abcdef");
  ASSERT_TRUE(open());
  ASSERT_TRUE(settles()) << "the reader never waited for the page";
  const size_t paused = outstanding();
  EXPECT_GT(paused, HIGH_WATERMARK);
  EXPECT_LE(paused, HIGH_WATERMARK + term_session::MERGED_EVENT_MAX);
  // The terminal still takes keys and sizes while its output waits.
  EXPECT_EQ(term_session::resize(term, 100, 30), json(nullptr));
  EXPECT_EQ(term_session::input(term, "x"), json(nullptr));

  acknowledge_down_to(LOW_WATERMARK);
  const size_t held = shell->events().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell->events().size(), held) << "read again above the low watermark";
  acknowledge(1);  // below the low watermark now
  EXPECT_TRUE(shell->wait_until([&](const FakeShell& s) { return s.events().size() > held; }));
  ASSERT_TRUE(settles());
  EXPECT_GT(outstanding(), HIGH_WATERMARK);  // and it waits again at the high one
}

TEST_F(Session, ALargeOutputReachesASlowPageWholeInOrderAndInMergedEvents) {
  // Lines of different lengths with two-, three- and four-byte characters, so reads, merges and
  // cuts fall inside characters everywhere.
  std::string text;
  for (int i = 0; text.size() < (size_t{3} << 20); ++i) {
    text += "line " + std::to_string(i) + std::string(i % 7, '.') + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n";
  }
  const std::string file = home + "/output.txt";
  std::ofstream(file, std::ios::binary) << text;
  // Without output processing the terminal passes the bytes as they are.
  agent("stty -opost; echo begin; cat '" + file + "'");
  ASSERT_TRUE(open());
  // A page that falls behind at once and then writes one event at a time.
  std::atomic<bool> exited = false;
  size_t behind = 0;  // how far behind the page was when the reader first waited
  std::thread page([&] {
    if (!settles(300ms, 30s)) return;
    behind = outstanding();
    while (!exited) {
      if (acknowledged < shell->count("term-data")) acknowledge(1);
      std::this_thread::sleep_for(2ms);
    }
  });
  EXPECT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 1; }, 120s));
  exited = true;
  page.join();
  EXPECT_GT(behind, HIGH_WATERMARK);
  EXPECT_LE(behind, HIGH_WATERMARK + term_session::MERGED_EVENT_MAX);

  const std::string received = output_from(shell->data_text(), "begin\n");
  ASSERT_EQ(received.size(), 6 + text.size());
  EXPECT_TRUE(received == "begin\n" + text) << "the output arrived changed or out of order";
  size_t largest = 0;
  for (const auto& block : shell->payloads("term-data")) {
    const auto& piece = block.get_ref<const std::string&>();
    EXPECT_LE(piece.size(), term_session::MERGED_EVENT_MAX);
    EXPECT_TRUE(utf8::valid(piece)) << "an event ends inside a character";
    largest = std::max(largest, piece.size());
  }
  EXPECT_GT(largest, 2 * term_session::READ_BLOCK) << "reads were not merged";
  EXPECT_EQ(shell->events().back().name, "term-exit");
}

// An agent that ends while the page is behind: what it left in the terminal is still read, in
// order, and "term-exit" follows it, although the page acknowledges nothing.
TEST_F(Session, AnAgentThatEndsWhileItsOutputWaitsStillEndsTheOutput) {
  agent(R"(stty -opost; echo "agent:$$"; exec yes 0123456789abcdef)");
  ASSERT_TRUE(open());
  ASSERT_TRUE(settles());
  ASSERT_GT(outstanding(), HIGH_WATERMARK);
  const std::string before = shell->data_text();
  const pid_t agent_pid = pid_after(before, "agent:");
  ASSERT_GT(agent_pid, 0);
  ASSERT_EQ(::kill(agent_pid, SIGKILL), 0);  // it dies by itself, not by term_kill

  EXPECT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 1; }));
  EXPECT_EQ(shell->events().back().name, "term-exit");
  const std::string after = shell->data_text();
  EXPECT_GT(after.size(), before.size()) << "what the terminal still held was not read";
  const std::string flood = output_from(after, "agent:");
  const size_t first_line = flood.find('\n') + 1;
  EXPECT_TRUE(repeats(flood.substr(first_line), "0123456789abcdef\n")) << "the output arrived out of order";
}

TEST_F(Session, KillEndsASessionWhosePageNeverAcknowledges) {
  agent(R"(echo "agent:$$"; exec yes flood)");
  ASSERT_TRUE(open());
  ASSERT_TRUE(settles());
  ASSERT_GT(outstanding(), HIGH_WATERMARK);
  const pid_t agent_pid = pid_after(shell->data_text(), "agent:");
  EXPECT_EQ(term_session::kill(app, term), true);
  EXPECT_TRUE(ends_within(agent_pid, 1s));
  EXPECT_NE(shell->data_text().find(KILL_LINE), std::string::npos);
  // The reader, which was waiting for the page, reads the rest and ends too.
  EXPECT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 2; }));
}

TEST_F(Session, OpeningStartsTheCountAfreshAndReleasesAWaitingReader) {
  agent("exec yes first", "first");
  ASSERT_TRUE(open());
  ASSERT_TRUE(settles());
  ASSERT_GT(outstanding(), HIGH_WATERMARK);

  // A new page whose start is refused: the running session stays, and its reader reads again,
  // since the new page has been sent nothing, until the new page is behind in its turn.
  gate = {std::nullopt, false};
  forget_what_was_sent();
  const size_t before = shell->count("term-data");
  ASSERT_FALSE(open("codex"));
  EXPECT_TRUE(shell->wait_until([&](const FakeShell& s) { return s.count("term-data") > before + 1; }));
  ASSERT_TRUE(settles());
  EXPECT_GT(outstanding(), HIGH_WATERMARK);
  EXPECT_LE(outstanding(), HIGH_WATERMARK + term_session::MERGED_EVENT_MAX);

  // A new session's output is not held back by what the page before never acknowledged.
  ASSERT_TRUE(term_session::kill(app, term));
  ASSERT_TRUE(shell->wait_until([](const FakeShell& s) { return s.count("term-exit") == 2; }));
  agent("echo second-ready; exec sleep 100", "second");
  forget_what_was_sent();
  ASSERT_TRUE(open());
  EXPECT_TRUE(shell->wait_for_text("second-ready"));
}

TEST_F(Session, ToolChoiceAndStartGate) {
  struct Case {
    std::optional<std::string> tool;
    std::string chosen;
  } cases[] = {{std::nullopt, "claude"}, {"claude", "claude"}, {"Codex", "claude"},
               {"gemini", "claude"},     {"codex", "codex"},   {"copilot", "copilot"}};
  for (const auto& c : cases) EXPECT_EQ(term_session::choose_tool(c.tool), c.chosen);

  agent("exec sleep 100");
  ASSERT_TRUE(open("claude"));
  EXPECT_TRUE(gate_calls.empty());  // claude is never gated

  // A refusal opens nothing and leaves the running session in place.
  // The warning quotes outside text: its control characters never reach the terminal as such.
  gate = {
      "The console \x1b]0;t\x07x\xC2\x9B"
      "2J\xC2\xA0 could not be reached.",
      false};
  const size_t before = shell->events().size();
  const auto refused = open("codex");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "codex not permitted by policy");
  EXPECT_EQ(gate_calls, std::vector<std::string>{"codex"});
  const auto events = shell->events();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before].payload,
            "\x1b[33m[Zelvor] The console \xEF\xBF\xBD]0;t\xEF\xBF\xBDx\xEF\xBF\xBD"
            "2J\xC2\xA0 could not be "
            "reached.\x1b[0m\r\n");
  EXPECT_EQ(events[before + 1].payload,
            "\x1b[31m[Zelvor] codex is not permitted by your organization's policy.\x1b[0m\r\n");
  std::lock_guard lock(term.killer.mutex);
  EXPECT_TRUE(term.killer.value);
}

TEST_F(Session, MissingToolIsReportedAfterTheLaunchingLine) {
  const auto opened = open("copilot");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "copilot CLI not found");
  EXPECT_EQ(shell->data_text(), "\x1b[2m[Zelvor] launching copilot\xe2\x80\xa6\x1b[0m\r\n");
  EXPECT_TRUE(writes.empty());
}

TEST_F(Session, FailedSpawnLeavesTheRunningSessionInPlace) {
  agent(R"(echo "first:$$"; exec sleep 100)");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_for_text("first:"));
  const pid_t first = pid_after(shell->data_text(), "first:");
  // A program that exists but may not be run: the spawn itself fails.
  const std::string blocked = home + "/not-executable";
  std::ofstream(blocked) << "#!/bin/sh\n";
  tools["claude"] = blocked;
  writes.clear();
  const auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(ended(first));
  EXPECT_EQ(term_session::kill(app, term), true);  // the slot still holds the first agent
  EXPECT_TRUE(ends_within(first, 1s));
}

// Whether the process is gone, reaped too (a zombie still has its entry).
bool reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The last step of an open, starting the session's threads, can fail when the system has no
// thread to give: the new agent is then ended and reaped, and the session that ran goes on as
// if the open had never been tried.
TEST_F(Session, AnOpenWhoseLastStepFailsEndsItsAgentAndKeepsTheEarlierSession) {
  agent(R"(echo "first:$$"; while :; do echo tick; sleep 0.05; done)", "first");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_for_text("tick"));
  const pid_t first = pid_after(shell->data_text(), "first:");
  const std::string pid_file = home + "/second.pid";
  // Written aside and renamed, so the file never exists without its whole line.
  agent("echo $$ > '" + pid_file + ".part' && mv '" + pid_file + ".part' '" + pid_file + "'; exec sleep 100", "second");

  for (const char* failing : {"child waiter", "output reader"}) {
    SCOPED_TRACE(failing);
    std::filesystem::remove(pid_file);
    threads = [&](const char* what, std::function<void()> body) -> Result<void> {
      if (std::string(what) != failing) return term_session::start_detached(what, std::move(body));
      // Not before the agent has said who it is.
      for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
      return fail(std::string("failed to start the ") + what + ": Resource temporarily unavailable");
    };
    writes.clear();
    const size_t before = shell->events().size();
    const auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::string("failed to start the ") + failing + ": Resource temporarily unavailable");
    pid_t second = -1;
    std::ifstream(pid_file) >> second;
    ASSERT_GT(second, 0);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!reaped(second) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reaped(second)) << "the new agent is ended and reaped, not left a zombie";
    EXPECT_TRUE(writes.empty()) << "no session is recorded";

    // The earlier session is still the one the page sees, types to and kills.
    EXPECT_FALSE(ended(first));
    const size_t ticks = shell->data_text().size();
    EXPECT_TRUE(shell->wait_until([&](const FakeShell& s) { return s.data_text().size() > ticks; }));
    const auto events = shell->events();
    for (size_t i = before; i < events.size(); ++i) EXPECT_NE(events[i].name, "term-exit");
  }
  threads = term_session::start_detached;
  EXPECT_EQ(term_session::kill(app, term), true);
  EXPECT_TRUE(ends_within(first, 1s));
}

TEST_F(Session, WithoutHomeTheAgentStartsInTheHostsDirectory) {
  agent(R"sh(echo "pwd=$(pwd)"; exec sleep 100)sh");
  environment = {"PATH=/usr/bin:/bin"};
  ASSERT_TRUE(open());
  EXPECT_TRUE(shell->wait_for_text("pwd=" + fs::current_path().string() + "\r\n"));
}

// A tool found through a relative search-path entry names a file of the host's working
// directory; the agent starts in its own (HOME), where the same relative name could be another
// program. The one the lookup found is the one that runs.
TEST_F(Session, AToolFoundByARelativePathRunsThatFileFromTheAgentsDirectory) {
  const fs::path host_dir = fs::current_path();
  fs::create_directories(home + "/host/bin");
  fs::create_directories(home + "/agent-home/bin");
  for (const auto& [dir, word] : {std::pair{"/host/bin/agent", "found"}, std::pair{"/agent-home/bin/agent", "other"}}) {
    std::ofstream(home + dir) << "#!/bin/sh\necho ran:" << word << "\nexec sleep 100\n";
    fs::permissions(home + dir, fs::perms::owner_all);
  }
  environment = {"HOME=" + home + "/agent-home", "PATH=/usr/bin:/bin"};
  tools["claude"] = "bin/agent";
  fs::current_path(home + "/host");
  const auto opened = open();
  fs::current_path(host_dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(shell->wait_for_text("ran:found"));
  EXPECT_EQ(shell->data_text().find("ran:other"), std::string::npos);
}

TEST_F(Session, ContinueArgumentOnlyForClaudeAfterASession) {
  struct Case {
    std::string tool;
    json had_session;
    std::string args;
  } cases[] = {{"claude", true, "[--continue]"},
               {"claude", false, "[]"},
               {"claude", "true", "[]"},
               {"codex", true, "[]"},
               {"copilot", true, "[]"}};
  for (const auto& c : cases) {
    agent(R"sh(printf 'args=%s|' "$(printf '[%s]' "$@")"; exec sleep 100)sh");
    config = {{"hadSession", c.had_session}, {"keep", {1, 2}}};
    writes.clear();
    ASSERT_TRUE(open(c.tool));
    EXPECT_TRUE(shell->wait_for_text("args=" + c.args + "|")) << c.tool << " " << c.had_session;
    // Every successful start records the session and keeps every other key.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], json({{"hadSession", true}, {"keep", {1, 2}}}));
    ASSERT_TRUE(term_session::kill(app, term));
    shell->clear();
  }
  // A configuration that is not an object, or a file that is not JSON at all, is not rewritten.
  for (const bool malformed : {false, true}) {
    ASSERT_TRUE(term_session::kill(app, term));
    config = malformed ? json::object() : json::array({1});
    file_malformed = malformed;
    writes.clear();
    ASSERT_TRUE(open());
    EXPECT_TRUE(writes.empty()) << "malformed: " << malformed;
  }
}

TEST_F(Session, EnvironmentAndWorkingDirectoryOfTheAgent) {
  struct Case {
    std::map<std::string, std::string> stored;
    std::optional<std::string> store_failure;
    json config;
    std::string expected;  // the credential line the agent must see
  } cases[] = {
      {{{"agentToken", "sk-ant-oat01-abc"}},
       std::nullopt,
       {{"agentToken", "legacy"}},
       "CLAUDE_CODE_OAUTH_TOKEN=sk-ant-oat01-abc"},
      {{}, std::nullopt, {{"agentToken", "legacy-key"}}, "ANTHROPIC_API_KEY=legacy-key"},
      {{}, "secret service unavailable: no bus", {{"agentToken", "legacy-key"}}, "ANTHROPIC_API_KEY=legacy-key"},
  };
  for (const auto& c : cases) {
    agent(R"sh(echo "pwd=$(pwd)"; env; echo done; exec sleep 100)sh");
    store.items = c.stored;
    store.failure = c.store_failure;
    config = c.config;
    ASSERT_TRUE(open());
    ASSERT_TRUE(shell->wait_for_text("done"));
    const std::string text = shell->data_text();
    EXPECT_NE(text.find(c.expected + "\r\n"), std::string::npos) << c.expected;
    EXPECT_NE(text.find("pwd=" + home + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("TERM=xterm-256color\r\n"), std::string::npos);
    EXPECT_NE(text.find("PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/bin:/bin\r\n"), std::string::npos);
    ASSERT_TRUE(term_session::kill(app, term));
    shell->clear();
  }
}

TEST(AgentEnvironment, CredentialsTermAndSearchPath) {
  const std::vector<std::string> host{"HOME=/h", "TERM=dumb", "PATH=/a::/b:", "GH_TOKEN=old"};
  struct Case {
    std::string tool;
    json config;
    std::optional<std::string> stored;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"claude", {}, "sk-ant-oat01-x", {"CLAUDE_CODE_OAUTH_TOKEN=sk-ant-oat01-x"}, {"ANTHROPIC_API_KEY"}},
      {"claude", {}, "sk-ant-oa", {"ANTHROPIC_API_KEY=sk-ant-oa"}, {"CLAUDE_CODE_OAUTH_TOKEN"}},  // 9 characters
      {"claude", {}, std::nullopt, {}, {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}},
      {"claude", {{"openaiToken", "o"}}, std::nullopt, {}, {"OPENAI_API_KEY"}},
      {"codex", {{"openaiToken", "sk-o"}}, std::nullopt, {"OPENAI_API_KEY=sk-o"}, {}},
      {"codex", {{"openaiToken", 42}}, std::nullopt, {}, {"OPENAI_API_KEY"}},
      {"codex", {{"openaiToken", ""}}, std::nullopt, {}, {"OPENAI_API_KEY"}},
      {"codex", {{"agentToken", "a"}}, "stored", {}, {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}},
      {"copilot", {{"githubToken", "ghp"}}, std::nullopt, {"GH_TOKEN=ghp", "GITHUB_TOKEN=ghp"}, {"GH_TOKEN=old"}},
      {"copilot", json::array(), std::nullopt, {"GH_TOKEN=old"}, {"GITHUB_TOKEN"}},
  };
  for (const auto& c : cases) {
    const auto env = term_session::agent_environment(host, c.tool, c.config, c.stored);
    const auto has = [&](const std::string& entry) {
      for (const auto& e : env) {
        if (e == entry || (entry.find('=') == std::string::npos && e.starts_with(entry + "="))) return true;
      }
      return false;
    };
    for (const auto& p : c.present) EXPECT_TRUE(has(p)) << c.tool << " lacks " << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(a)) << c.tool << " has " << a;
    EXPECT_TRUE(has("TERM=xterm-256color"));
    EXPECT_TRUE(has("PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/a:/b"));
    EXPECT_TRUE(has("HOME=/h"));
  }
  EXPECT_EQ(term_session::agent_search_path(std::nullopt), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(term_session::agent_search_path(""), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(term_session::agent_search_path("::/x::"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/x");
}

TEST_F(Session, IsolationStartsTheSandboxLaunchWithTheToolAndItsArguments) {
  const std::string tool = agent("exit 0");
  sandbox = agent_sandbox::Launch{"/bin/sh",
                                  {"-c", R"(printf 'wrapped=%s|' "$@"; exec sleep 100)", "launcher", tool},
                                  "\x1b[33m[Zelvor] sandbox notice\x1b[0m\r\n"};
  config = {{"isolateAgent", true}, {"hadSession", true}};
  ASSERT_TRUE(open());
  EXPECT_TRUE(shell->wait_for_text("wrapped=" + tool + "|wrapped=--continue|"));
  EXPECT_EQ(sandbox_calls, std::vector<std::string>{tool});
  EXPECT_NE(shell->data_text().find("\x1b[33m[Zelvor] sandbox notice\x1b[0m\r\n"), std::string::npos);

  // Only the boolean true asks for isolation.
  ASSERT_TRUE(term_session::kill(app, term));
  config = {{"isolateAgent", "true"}};
  sandbox_calls.clear();
  ASSERT_TRUE(open());
  EXPECT_TRUE(sandbox_calls.empty());
}

TEST_F(Session, IsolationThatCannotBeHadStopsTheStartInRed) {
  agent("echo started; exec sleep 100");
  ASSERT_TRUE(open());
  ASSERT_TRUE(shell->wait_for_text("started"));
  const auto running = term.killer.get();
  writes.clear();

  config = {{"isolateAgent", true}};
  sandbox = fail("the sandbox cannot start: bwrap: No permissions to create a new namespace");
  const auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the sandbox cannot start: bwrap: No permissions to create a new namespace");
  EXPECT_TRUE(shell->data_text().ends_with(
      "\x1b[31m[Zelvor] the sandbox cannot start: bwrap: No permissions to create a new namespace\x1b[0m\r\n"));
  // Nothing else ran: the earlier session stays in place and nothing is recorded.
  EXPECT_EQ(term.killer.get(), running);
  EXPECT_TRUE(writes.empty());
}

TEST_F(Session, AgentCredentialGoesToTheStoreNotTheFile) {
  config = {{"agentToken", "old-in-clear"}, {"other", 1}};
  ASSERT_TRUE(term_session::set_agent_auth("oauth", "sk-ant-oat01-new", machine()));
  EXPECT_EQ(store.items["agentToken"], "sk-ant-oat01-new");
  EXPECT_EQ(config, json({{"authMethod", "oauth"}, {"other", 1}}));
  EXPECT_TRUE(fs::is_directory(home + "/.zelvor"));

  ASSERT_TRUE(term_session::set_agent_auth("apikey", "", machine()));
  EXPECT_FALSE(store.items.contains("agentToken"));  // an empty token removes the item
  EXPECT_EQ(config["authMethod"], "apikey");

  // Without a store nothing is written anywhere, and the user is told why.
  store.failure = "secret service unavailable: no bus";
  writes.clear();
  const auto refused = term_session::set_agent_auth("oauth", "secret", machine());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "secret service unavailable: no bus");
  EXPECT_TRUE(writes.empty());

  // A configuration that is not an object, or not JSON at all, is left alone; the credential is
  // still stored.
  store.failure.reset();
  for (const bool malformed : {false, true}) {
    config = malformed ? json::object() : json("hand-written");
    file_malformed = malformed;
    store.items.clear();
    ASSERT_TRUE(term_session::set_agent_auth("oauth", "t", machine()));
    EXPECT_TRUE(writes.empty()) << "malformed: " << malformed;
    EXPECT_EQ(store.items["agentToken"], "t");
  }
}

// The watcher runs for the life of the process, so its test gives it state that outlives the
// test: a session of its own and a verdict path in a directory of its own.
struct Watched {
  TempTree tree;
  Term term;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(&term);
  AppHandle app{shell};
  std::string dir;
  std::string verdict;
};

// The watcher thread keeps its own copies of the handle and the path; the directory goes when
// the test process ends, and with it any chance of a verdict.
Watched& watched_session() {
  static Watched w;
  static std::once_flag started;
  std::call_once(started, [] {
    w.dir = w.tree.root();
    w.verdict = w.dir + "/kill-session";
    std::thread(term_session::watch_kill_verdicts, w.app, w.verdict).detach();
  });
  return w;
}

void write_verdict(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text;
  fs::rename(path + ".tmp", path);
}

bool gone_within(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return !fs::exists(path);
}

TEST(KillSessionWatcher, StaleOrMalformedVerdictsAreDeletedAndFreshOnesKill) {
  Watched& w = watched_session();
  w.shell->clear();
  const std::string script = w.dir + "/agent";
  std::ofstream(script) << "#!/bin/sh\nsleep 100 & echo \"child:$!\"; echo \"agent:$$\"; wait\n";
  fs::permissions(script, fs::perms::owner_all);
  term_session::Machine m;
  m.read_config = [] { return json::object(); };
  m.config_rewritable = [] { return true; };
  m.config_dir = [&] { return w.dir; };
  m.write_config_keys = [](const json&, const std::vector<std::string>&) -> Result<void> { return {}; };
  m.find_tool = [&](const std::string&) { return std::optional<std::string>(script); };
  m.environment = [&] { return std::vector<std::string>{"HOME=" + w.dir, "PATH=/usr/bin:/bin"}; };
  ASSERT_TRUE(term_session::open(w.app, w.term, 80, 24, std::nullopt, m));
  ASSERT_TRUE(w.shell->wait_for_text("agent:"));
  const pid_t agent = pid_after(w.shell->data_text(), "agent:");
  const pid_t child = pid_after(w.shell->data_text(), "child:");

  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (const std::string& text : {R"({"ts": )" + std::to_string(now - 61'000) + "}", std::string(R"({"ts": "123"})"),
                                  std::string(R"({"ts": 1.5})"), std::string("{")}) {
    write_verdict(w.verdict, text);
    EXPECT_TRUE(gone_within(w.verdict, 2s)) << text;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended(agent));
  EXPECT_EQ(w.shell->count("term-exit"), 0u);

  // A fresh verdict is seen within one watch period, which keeps a kill under a second; the wait
  // below allows a loaded machine more than that.
  static_assert(kill_session::WATCH_PERIOD < 1s);
  write_verdict(w.verdict, R"({"ts": )" + std::to_string(now) + "}");
  EXPECT_TRUE(w.shell->wait_until([](const FakeShell& s) { return s.count("term-exit") >= 1; }, 5s));
  EXPECT_TRUE(ends_within(agent, 1s));
  EXPECT_TRUE(ends_within(child, 1s));
  EXPECT_FALSE(fs::exists(w.verdict));
  EXPECT_NE(w.shell->data_text().find(KILL_LINE), std::string::npos);
}

TEST(SecretService, WithoutAServiceEveryCallSaysSo) {
  // A session bus that does not exist, and no display to start one for.
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvor-test-bus", 1);
  auto& store = agent_credential::secret_service();
  const auto read = store.read("agentToken");
  const auto written = store.write("agentToken", "secret");
  if (saved_bus)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("secret service unavailable: ")) << read.error();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("secret service unavailable: ")) << written.error();
}

}  // namespace
