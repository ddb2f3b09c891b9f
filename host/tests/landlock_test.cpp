// The Landlock layer and its helper: the port and scope lists both sides speak, and the helper
// binary itself, which must refuse the ports it was not given, and the abstract sockets and
// processes outside its domain, before the program it starts runs.
#include "landlock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "child_process.h"
#include "loopback_listener.h"
#include "temp_tree.h"
#include "unix_listener.h"

using landlock::PortRange;

namespace {

// Runs the helper; the program it starts tries a TCP connection to each port it is given.
child_process::Finished run_helper(const std::vector<std::string>& args) {
  auto finished = child_process::run(
      {.program = ZELVOR_LANDLOCK_HELPER, .args = args, .timeout = std::chrono::seconds(60), .capture_stderr = true});
  EXPECT_TRUE(finished) << finished.error();
  return finished ? *finished : child_process::Finished{};
}

const std::string TRY_PORTS = R"(for port in "$@"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "open:$port"; else echo "refused:$port"; fi
done)";

}  // namespace

TEST(LandlockPorts, ListsReadBackAndOnlyTheirExactFormIsAccepted) {
  const std::vector<PortRange> ranges{{1, 79}, {81, 81}, {443, 65535}};
  EXPECT_EQ(landlock::format_ports(ranges), "1-79,81,443-65535");
  EXPECT_EQ(landlock::parse_ports("1-79,81,443-65535"), ranges);
  EXPECT_EQ(landlock::parse_ports(""), std::vector<PortRange>{});
  EXPECT_EQ(landlock::format_ports({}), "");
  for (const char* bad : {"0", "65536", "80-79", "80-80", "81,80", "80,80", "1-80,80", "080", "+80", "80-", "-80",
                          ",80", "80,", "80 ", "8o", "1-2-3", "99999"}) {
    EXPECT_FALSE(landlock::parse_ports(bad)) << bad;
  }
  // Random texts of the list's characters: whatever is accepted writes back as it was.
  std::mt19937 random(20240602);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) text += "0123456789-,"[random() % 12];
    if (const auto ranges = landlock::parse_ports(text)) {
      ++accepted;
      EXPECT_EQ(landlock::format_ports(*ranges), text);
    }
  }
  EXPECT_GT(accepted, 100);
}

TEST(LandlockScopes, ListsReadBackAndOnlyTheirExactFormIsAccepted) {
  const landlock::Scopes both{.abstract_unix_socket = true, .signal = true};
  EXPECT_EQ(landlock::format_scopes(both), "abstract-unix-socket,signal");
  EXPECT_EQ(landlock::format_scopes({.abstract_unix_socket = false, .signal = true}), "signal");
  EXPECT_EQ(landlock::format_scopes({}), "");
  EXPECT_EQ(landlock::parse_scopes("abstract-unix-socket,signal"), both);
  EXPECT_EQ(landlock::parse_scopes("abstract-unix-socket"), (landlock::Scopes{.abstract_unix_socket = true}));
  for (const char* bad : {"", "signal,abstract-unix-socket", "signal,signal", "Signal", "signal,", ",signal", "ipc",
                          "abstract-unix-socket, signal"}) {
    EXPECT_FALSE(landlock::parse_scopes(bad)) << bad;
  }
}

TEST(LandlockHelper, RefusesBadArgumentsAndAProgramItCannotStart) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "usage: zelvor-landlock"},
      {{"--tcp-connect", "80", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--ports", "80", "--", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--tcp-connect", "0", "--", "/bin/true"}, "not a port list: 0"},
      {{"--", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--forward", "--", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--tcp-connect", "80", "--tcp-connect", "81", "--", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--scope", "signal", "--scope", "signal", "--", "/bin/true"}, "usage: zelvor-landlock"},
      {{"--scope", "ipc", "--", "/bin/true"}, "not a list of scopes: ipc"},
      {{"--scope", "", "--", "/bin/true"}, "not a list of scopes: "},
      {{"--forward", "/nonexistent/egress.sock", "--", "/bin/true"},
       "local ports cannot be forwarded, the agent was not started: cannot reach the host's forwarder: "
       "/nonexistent/egress.sock: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto finished = run_helper(c.args);
    EXPECT_FALSE(finished.exited_ok);
    EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
  }
  if (landlock::abi() < landlock::NETWORK_ABI) GTEST_SKIP() << "this kernel offers no Landlock network rules";
  const auto missing = run_helper({"--tcp-connect", "", "--", "/nonexistent/agent"});
  EXPECT_FALSE(missing.exited_ok);
  EXPECT_NE(missing.err.find("/nonexistent/agent: No such file or directory"), std::string::npos) << missing.err;
}

TEST(LandlockHelper, TheProgramItStartsReachesOnlyTheListedPorts) {
  if (landlock::abi() < landlock::NETWORK_ABI) GTEST_SKIP() << "this kernel offers no Landlock network rules";
  LoopbackListener open;
  LoopbackListener closed;
  ASSERT_NE(open.port(), 0);
  ASSERT_NE(closed.port(), 0);
  const std::string a = std::to_string(open.port());
  const std::string b = std::to_string(closed.port());

  // Only one port listed.
  auto finished = run_helper({"--tcp-connect", a, "--", "/bin/bash", "-c", TRY_PORTS, "try", a, b});
  EXPECT_TRUE(finished.exited_ok) << finished.err;
  EXPECT_EQ(finished.out, "open:" + a + "\nrefused:" + b + "\n");

  // Every port but one: a rule for each of the others.
  const std::vector<PortRange> all_but_closed{{1, static_cast<uint16_t>(closed.port() - 1)},
                                              {static_cast<uint16_t>(closed.port() + 1), 65535}};
  finished = run_helper(
      {"--tcp-connect", landlock::format_ports(all_but_closed), "--", "/bin/bash", "-c", TRY_PORTS, "try", a, b});
  EXPECT_EQ(finished.out, "open:" + a + "\nrefused:" + b + "\n") << finished.err;

  // No port at all; and the restriction holds for what the program starts in turn.
  finished =
      run_helper({"--tcp-connect", "", "--", "/bin/bash", "-c", "/bin/bash -c \"$1\" try " + a, "outer", TRY_PORTS});
  EXPECT_EQ(finished.out, "refused:" + a + "\n") << finished.err;
}

// Outside the helper, this process's abstract socket and this process itself are reached; the
// program the helper starts with its scopes reaches neither, while it still signals what it
// starts itself and connects to sockets by their path.
TEST(LandlockHelper, TheProgramItStartsReachesNoAbstractSocketNorProcessOutside) {
  if (landlock::abi() < landlock::SCOPE_ABI) GTEST_SKIP() << "this kernel offers no Landlock scopes";
  const std::string name = "zelvor-test-" + std::to_string(getpid());
  const UnixListener abstract(UnixListener::Kind::Abstract, name);
  TempTree tree;
  const std::string path = tree.path("listener.sock");
  const UnixListener by_path(UnixListener::Kind::Path, path);
  ASSERT_TRUE(abstract.listening());
  ASSERT_TRUE(by_path.listening());
  const std::string self = std::to_string(getpid());
  const std::string script = R"SH(
echo "abstract:$("$PROBE" abstract "$1")"
echo "path:$("$PROBE" unix "$2")"
echo "signal:$("$PROBE" signal "$3")"
sleep 30 & child=$!
if kill "$child"; then echo "own-child:sent"; fi)SH";
  const auto run_with = [&](std::vector<std::string> helper_args) {
    const std::vector<std::string> tail{"--", "/bin/bash", "-c", script, "probe", name, path, self};
    helper_args.insert(helper_args.end(), tail.begin(), tail.end());
    auto finished =
        child_process::run({.program = ZELVOR_LANDLOCK_HELPER,
                            .args = helper_args,
                            .timeout = std::chrono::seconds(60),
                            .capture_stderr = true,
                            .env = std::vector<std::string>{"PROBE=" ZELVOR_NET_PROBE, "PATH=/usr/bin:/bin"}});
    return finished ? finished->out + finished->err : finished.error();
  };
  EXPECT_EQ(run_with({"--scope", "abstract-unix-socket,signal"}),
            "abstract:EPERM\npath:open\nsignal:EPERM\nown-child:sent\n");
  EXPECT_EQ(run_with({"--scope", "signal"}), "abstract:open\npath:open\nsignal:EPERM\nown-child:sent\n");
  EXPECT_EQ(run_with({"--scope", "abstract-unix-socket"}), "abstract:EPERM\npath:open\nsignal:sent\nown-child:sent\n");
}

// Landlock never asks about a stream socket that is not TCP: MPTCP connections reach TCP
// listeners all the same. The helper's filter refuses such sockets before they exist, and
// io_uring, which makes sockets without the socket() call.
TEST(LandlockHelper, TheProgramItStartsCannotMakeStreamSocketsLandlockDoesNotJudge) {
  if (landlock::abi() < landlock::NETWORK_ABI) GTEST_SKIP() << "this kernel offers no Landlock network rules";
  LoopbackListener blocked;
  ASSERT_NE(blocked.port(), 0);
  const std::string port = std::to_string(blocked.port());
  const auto probe = [](const std::vector<std::string>& args) {
    auto finished =
        child_process::run({.program = ZELVOR_NET_PROBE, .args = args, .timeout = std::chrono::seconds(30)});
    return finished ? finished->out : finished.error();
  };
  // Outside the helper, this kernel makes MPTCP sockets that reach the blocked port: the fault
  // the filter closes (a kernel without MPTCP shows nothing to close).
  const bool mptcp = probe({"socket", "inet", "mptcp"}) == "made\n";
  if (mptcp) EXPECT_EQ(probe({"connect", "127.0.0.1", port, "mptcp"}), "open\n");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"socket", "inet", "mptcp"}, "EPROTONOSUPPORT\n"},
      {{"socket", "inet6", "mptcp"}, "EPROTONOSUPPORT\n"},
      {{"socket", "inet", "mptcp", "cloexec", "nonblock"}, "EPROTONOSUPPORT\n"},
      {{"socket", "inet6", "mptcp", "nonblock"}, "EPROTONOSUPPORT\n"},
      {{"socket", "inet", "263"}, "EPROTONOSUPPORT\n"},
      {{"connect", "127.0.0.1", port, "mptcp"}, "EPROTONOSUPPORT\n"},
      {{"connect", "::1", port, "mptcp"}, "EPROTONOSUPPORT\n"},
      // TCP itself, by either of its protocol numbers and with any flags, is Landlock's to judge.
      {{"socket", "inet", "tcp", "cloexec", "nonblock"}, "made\n"},
      {{"socket", "inet", "6"}, "made\n"},
      {{"connect", "127.0.0.1", port}, "EACCES\n"},
      {{"io_uring"}, "ENOSYS\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--tcp-connect", "1-" + std::to_string(blocked.port() - 1), "--", ZELVOR_NET_PROBE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto finished = run_helper(args);
    std::string what;
    for (const auto& arg : c.args) what += arg + " ";
    EXPECT_EQ(finished.out, c.expected) << what << finished.err;
  }
}
