#include "listen_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "child_process.h"
#include "fake_machine.h"
#include "file_reader.h"

using listen_sockets::Exposure;
using listen_sockets::Listener;
using listen_sockets::rec;

namespace {

constexpr auto LOOP = Exposure::Loopback;
constexpr auto NET = Exposure::Network;

Listener L(std::string name, std::optional<std::string> pid, Exposure exposure, uint16_t port) {
  return {std::move(name), std::move(pid), exposure, port};
}

std::vector<std::string> names_of(const std::vector<Listener>& listeners) {
  std::vector<std::string> out;
  for (const auto& l : listeners)
    out.push_back(l.name + "|" + std::to_string(l.port) + "|" + std::string(listen_sockets::exposure_text(l.exposure)));
  return out;
}

}  // namespace

namespace listen_sockets {
void PrintTo(const Listener& l, std::ostream* out) {
  *out << "{" << l.name << ", " << l.pid.value_or("-") << ", " << exposure_text(l.exposure) << ", " << l.port << "}";
}
}  // namespace listen_sockets

TEST(ListenSockets, AddressesGiveExposureAndPort) {
  struct Case {
    const char* address;
    std::optional<std::pair<Exposure, uint16_t>> expected;
  } cases[] = {
      {"127.0.0.1:11434", {{LOOP, 11434}}},
      {"127.1.2.3:80", {{LOOP, 80}}},
      {"[::1]:11434", {{LOOP, 11434}}},
      {"[::ffff:127.0.0.1]:8080", {{LOOP, 8080}}},
      {"[fe80::1%lo0]:631", {{LOOP, 631}}},
      {"[fe80::1%lo]:631", {{LOOP, 631}}},
      {"localhost:80", {{LOOP, 80}}},
      {"LOCALHOST:80", {{LOOP, 80}}},
      {"127.0.0.53%lo:53", {{LOOP, 53}}},  // as ss prints a socket bound to an interface
      {"[fe80::1%en0]:5000", {{NET, 5000}}},
      {"[fe80::1%lo0x]:5000", {{NET, 5000}}},
      {"*:1234", {{NET, 1234}}},
      {"0.0.0.0:8080", {{NET, 8080}}},
      {"[::]:8080", {{NET, 8080}}},
      {"10.0.0.5:22", {{NET, 22}}},
      {"localhost.example:80", {{NET, 80}}},
      {"*:+80", {{NET, 80}}},
      {"*:0", std::nullopt},
      {"*:70000", std::nullopt},
      {"*:-1", std::nullopt},
      {"*:", std::nullopt},
      {"*:4294967297", std::nullopt},  // past 32 bits
      {"*:8o", std::nullopt},
      {"no-port", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = rec(std::nullopt, "x", c.address);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.address;
      continue;
    }
    ASSERT_TRUE(got) << c.address;
    EXPECT_EQ(got->exposure, c.expected->first) << c.address;
    EXPECT_EQ(got->port, c.expected->second) << c.address;
  }
}

TEST(ListenSockets, ProcessNamesAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/LM Studio.app/Contents/MacOS/LM Studio", "lm studio"},
      {"LM\\x20Studio", "lm studio"},
      {"Ollama", "ollama"},
      {"C:\\Tools\\LLama-Server.EXE", "llama-server"},
      {"  node  ", "node"},
      {"caf\\xe9", "caf\xC3\xA9"},  // the escape is a code point, written as UTF-8
      {"bad\\xZZ", "xzz"},          // not an escape, so the backslash separates directories
      {"trail\\x4", "x4"},
      {"/usr/bin/", ""},
      {"tool.exe.bak", "tool.exe.bak"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(listen_sockets::norm_name(raw), expected) << raw;
}

TEST(ListenSockets, LsofLines) {
  const std::string output =
      "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
      "ollama      812 user    3u  IPv4    0x1      0t0  TCP 127.0.0.1:11434 (LISTEN)\n"
      "LM\\x20Studio 90 user  30u  IPv6    0x2      0t0  TCP *:1234 (LISTEN)\n"
      "node        77 user   20u  IPv4    0x3      0t0  TCP 10.0.0.2:5000->10.0.0.3:1 (ESTABLISHED)\n"
      "xTCP        78 user   20u  IPv4    0x3      0t0  xTCP *:9 (LISTEN)\n"  // TCP must be a word
      "bad         79 user   20u  IPv4    0x3      0t0  TCP *:0 (LISTEN)\n"
      "spaces      80 user   20u  IPv4    0x3      0t0  TCP *:81 (LISTEN)   \n";
  EXPECT_EQ(listen_sockets::parse_lsof(output),
            (std::vector<Listener>{L("ollama", "812", LOOP, 11434), L("lm studio", "90", NET, 1234),
                                   L("spaces", "80", NET, 81)}));
}

TEST(ListenSockets, SsLinesAndTheirProcessColumn) {
  const std::string output =
      "State  Recv-Q Send-Q Local Address:Port  Peer Address:PortProcess\n"
      "LISTEN 0      4096       127.0.0.1:11434      0.0.0.0:*    users:((\"ollama\",pid=812,fd=3))\n"
      // An escaped quote stays in the name as written; its backslash then separates directories.
      "LISTEN 0      511                *:8080             *:*    users:((\"a \\\"q\\\" "
      "b\",pid=9,fd=1),(\"other\",pid=10,fd=2))\n"
      "LISTEN 0      128            [::1]:631             [::]:*\n"
      "LISTEN 0      128          0.0.0.0:22          0.0.0.0:*    users:((\"sshd\",pid=notanumber))\n"
      "ESTAB  0      0          127.0.0.1:1         127.0.0.1:2\n";
  EXPECT_EQ(listen_sockets::parse_ss(output),
            (std::vector<Listener>{L("ollama", "812", LOOP, 11434), L("\" b", "9", NET, 8080),
                                   L("", std::nullopt, LOOP, 631), L("", std::nullopt, NET, 22)}));
}

TEST(ListenSockets, KernelSocketTables) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2CAA 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999        0 1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2\n"
      "   2: 0100007F:0050 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3\n"  // established
      "   3: 0100007F:0000 00000000:0000 0A\n"                                                          // port 0
      "   4: 0100007G:0050 00000000:0000 0A\n";                                                         // not hex
  const std::string tcp6 =
      "   0: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A\n"   // ::1
      "   1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A\n"   // ::ffff:127.0.0.1
      "   2: 00000000000000000000000000000000:1F91 00000000000000000000000000000000:0000 0A\n"   // ::
      "   3: 0000000000000000FFFF00000100000A:1F92 00000000000000000000000000000000:0000 0A\n";  // ::ffff:10.0.0.1
  EXPECT_EQ(listen_sockets::parse_proc_net_tcp(tcp),
            (std::vector<Listener>{L("", std::nullopt, LOOP, 11434), L("", std::nullopt, NET, 8080)}));
  EXPECT_EQ(listen_sockets::parse_proc_net_tcp(tcp6),
            (std::vector<Listener>{L("", std::nullopt, LOOP, 631), L("", std::nullopt, LOOP, 8080),
                                   L("", std::nullopt, NET, 8081), L("", std::nullopt, NET, 8082)}));
}

TEST(ListenSockets, WindowsSources) {
  const std::string netstat =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
      "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1044\r\n"
      "  TCP    127.0.0.1:11434        0.0.0.0:0              LISTENING       5120\r\n"
      "  TCP    [::]:445               [::]:0                 LISTENING       4\r\n"
      "  TCP    10.0.0.2:50000         20.1.1.1:443           ESTABLISHED     77\r\n"
      "  UDP    0.0.0.0:5353           *:*                                    99\r\n";
  EXPECT_EQ(listen_sockets::parse_netstat(netstat),
            (std::vector<Listener>{L("", "1044", NET, 135), L("", "5120", LOOP, 11434), L("", "4", NET, 445)}));

  const std::string tasklist =
      "\"svchost.exe\",\"1044\",\"Services\",\"0\",\"10,000 K\"\r\n"
      "\"ollama.exe\",\"5120\",\"Console\",\"1\",\"80,000 K\"\r\n"
      "\"Ollama App.exe\",\"5121\",\"Console\",\"1\",\"9,000 K\"\r\n"
      "\"svchost.exe\",\"2000\",\"Services\",\"0\",\"10,000 K\"\r\n"
      "\"renamed.exe\",\"1044\",\"Services\",\"0\",\"1 K\"\r\n"
      "INFO: not a row\r\n";
  const auto procs = listen_sockets::parse_tasklist(tasklist);
  // Each pid once, in the order it first appeared, under the name of its last line.
  EXPECT_EQ(procs.names, (std::vector<std::string>{"renamed", "ollama", "ollama app", "svchost"}));
  EXPECT_EQ(*procs.name_of("1044"), "renamed");
}

TEST(ListenSockets, PsLines) {
  const auto procs =
      listen_sockets::parse_ps("  812 /usr/local/bin/ollama\n   90 LM Studio  \n 91 ollama\n x y\n  95 /\n");
  EXPECT_EQ(procs.names, (std::vector<std::string>{"ollama", "lm studio"}));
  EXPECT_EQ(*procs.name_of("90"), "lm studio");
  EXPECT_EQ(procs.name_of("95"), nullptr);  // an empty name is skipped
}

TEST(ListenSockets, ProbeOnMacosNamesAndCollapses) {
  fake_machine::Programs programs;
  programs.outputs["lsof"] =
      "ollama 812 user 3u IPv4 0x1 0t0 TCP 127.0.0.1:11434 (LISTEN)\n"
      "ollama 812 user 4u IPv6 0x1 0t0 TCP [::1]:11434 (LISTEN)\n"  // the same process and port: one
      "ollama 812 user 5u IPv4 0x1 0t0 TCP *:11434 (LISTEN)\n"      // but network exposure: another
      "ghost 999 user 5u IPv4 0x1 0t0 TCP *:9999 (LISTEN)\n";
  programs.outputs["ps"] = "812 /usr/local/bin/Ollama\n1 init\n";
  const auto sockets = listen_sockets::probe_sockets(programs.runner(), "darwin", fake_machine::no_file);
  ASSERT_TRUE(sockets.listeners);
  EXPECT_EQ(names_of(*sockets.listeners),
            (std::vector<std::string>{"ollama|11434|loopback", "ollama|11434|network", "ghost|9999|network"}));
  EXPECT_EQ(sockets.procs, (std::vector<std::string>{"ollama", "init"}));
  EXPECT_EQ(*programs.calls, (std::vector<std::string>{"lsof +c 0 -iTCP -sTCP:LISTEN -nP", "ps -A -o pid=,comm="}));
}

TEST(ListenSockets, ProbeOutcomesBySource) {
  // A successful run without a match is an empty list; a failure without output is absent.
  fake_machine::Programs empty;
  empty.outputs["lsof"] = "";
  auto sockets = listen_sockets::probe_sockets(empty.runner(), "darwin", fake_machine::no_file);
  ASSERT_TRUE(sockets.listeners);
  EXPECT_TRUE(sockets.listeners->empty());
  EXPECT_FALSE(sockets.procs);

  fake_machine::Programs none;
  sockets = listen_sockets::probe_sockets(none.runner(), "darwin", fake_machine::no_file);
  EXPECT_FALSE(sockets.listeners);
  EXPECT_FALSE(sockets.procs);
}

TEST(ListenSockets, ProbeOnLinuxAddsSsAndFallsBackToTheKernelTables) {
  // No IPv6 table: counts as empty.
  const auto tables = fake_machine::files({{"/proc/net/tcp", "   0: 0100007F:2CAA 00000000:0000 0A\n"}});
  // lsof sees only the host user's own sockets; ss adds the service's without its name, and a
  // socket lsof already showed is not repeated.
  fake_machine::Programs programs;
  programs.outputs["lsof"] = "node 42 me 3u IPv4 0x1 0t0 TCP 127.0.0.1:3333 (LISTEN)\n";
  programs.outputs["ss"] =
      "LISTEN 0 4096 127.0.0.1:3333 0.0.0.0:*\n"
      "LISTEN 0 4096 127.0.0.1:11434 0.0.0.0:*\n";
  programs.outputs["ps"] = "42 node\n812 ollama\n";
  auto sockets = listen_sockets::probe_sockets(programs.runner(), "linux", tables);
  ASSERT_TRUE(sockets.listeners);
  EXPECT_EQ(names_of(*sockets.listeners), (std::vector<std::string>{"node|3333|loopback", "|11434|loopback"}));
  EXPECT_EQ(programs.calls->at(1), "ss -ltnp");

  // Neither program: the kernel's tables.
  fake_machine::Programs ps_only;
  ps_only.outputs["ps"] = "812 ollama\n";
  sockets = listen_sockets::probe_sockets(ps_only.runner(), "linux", tables);
  ASSERT_TRUE(sockets.listeners);
  EXPECT_EQ(names_of(*sockets.listeners), (std::vector<std::string>{"|11434|loopback"}));

  // Nothing readable at all: absent.
  sockets = listen_sockets::probe_sockets(ps_only.runner(), "linux", fake_machine::no_file);
  EXPECT_FALSE(sockets.listeners);

  // ss names a process through its pid, and ps's name for that pid wins.
  fake_machine::Programs named;
  named.outputs["ss"] = "LISTEN 0 4096 *:1234 *:* users:((\"lms-worker\",pid=77,fd=3))\n";
  named.outputs["ps"] = "77 /opt/lmstudio/LM Studio\n";
  sockets = listen_sockets::probe_sockets(named.runner(), "linux", tables);
  EXPECT_EQ(names_of(*sockets.listeners), (std::vector<std::string>{"lm studio|1234|network"}));
}

TEST(ListenSockets, ProbeOnWindows) {
  fake_machine::Programs programs;
  programs.outputs["netstat"] = "  TCP    127.0.0.1:11434        0.0.0.0:0              LISTENING       5120\r\n";
  programs.outputs["tasklist"] = "\"ollama.exe\",\"5120\",\"Console\",\"1\",\"80,000 K\"\r\n";
  const auto sockets = listen_sockets::probe_sockets(programs.runner(), "win32", fake_machine::no_file);
  ASSERT_TRUE(sockets.listeners);
  EXPECT_EQ(*sockets.listeners, (std::vector<Listener>{L("ollama", "5120", LOOP, 11434)}));
  EXPECT_EQ(*programs.calls, (std::vector<std::string>{"netstat -ano", "tasklist /FO CSV /NH"}));
}

// The parsers take whatever the programs print: lines cut, joined and sprinkled with bytes
// must never crash them nor give a listener without a usable port.
TEST(ListenSockets, ParsersSurviveMangledOutput) {
  const std::string seeds[] = {
      "ollama 812 user 3u IPv4 0x1 0t0 TCP 127.0.0.1:11434 (LISTEN)\n",
      "LISTEN 0 4096 [::ffff:127.0.0.1]:8080 0.0.0.0:* users:((\"a\\\"b\",pid=12,fd=3))\n",
      "   0: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A\n",
      "  TCP    [::]:445               [::]:0                 LISTENING       4\r\n",
      "\"ollama.exe\",\"5120\",\"Console\"\r\n  812 /usr/bin/ollama\n",
  };
  const std::string sprinkles[] = {"\\x", "%lo", "[", "]", ":", "\"", "\n", "\xFF", "\\", " ", "+", "%"};
  std::mt19937 random(26);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    for (int edits = random() % 4; edits >= 0; --edits) {
      const size_t at = random() % (text.size() + 1);
      if (random() % 2) {
        text.insert(at, sprinkles[random() % std::size(sprinkles)]);
      } else if (at < text.size()) {
        text.erase(at, 1 + random() % 6);
      }
    }
    std::vector<Listener> all = listen_sockets::parse_lsof(text);
    for (auto* parse :
         {&listen_sockets::parse_ss, &listen_sockets::parse_proc_net_tcp, &listen_sockets::parse_netstat}) {
      for (auto& l : (*parse)(text)) all.push_back(l);
    }
    for (const auto& l : all) EXPECT_NE(l.port, 0) << text;
    listen_sockets::parse_ps(text);
    listen_sockets::parse_tasklist(text);
    listen_sockets::norm_name(text);
  }
}

// The real programs of this machine see a socket this test opens.
TEST(ListenSockets, RealProgramsListATestListener) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t port = ntohs(address.sin_port);
  const std::string pid = std::to_string(getpid());

  const auto mine = [&](const std::vector<Listener>& listeners) {
    return std::ranges::find_if(listeners, [&](const Listener& l) { return l.port == port; });
  };
  const auto runner = child_process::default_runner;
  const auto lsof = runner("lsof", {"+c", "0", "-iTCP", "-sTCP:LISTEN", "-nP"}, listen_sockets::PROGRAM_TIMEOUT);
  const auto ss = runner("ss", {"-ltnp"}, listen_sockets::PROGRAM_TIMEOUT);
  ASSERT_TRUE(lsof) << "lsof did not run";
  ASSERT_TRUE(ss) << "ss did not run";
  for (const auto& listeners : {listen_sockets::parse_lsof(*lsof), listen_sockets::parse_ss(*ss)}) {
    const auto found = mine(listeners);
    ASSERT_NE(found, listeners.end()) << "port " << port << " not listed";
    EXPECT_EQ(found->exposure, LOOP);
    EXPECT_EQ(found->pid, pid);
  }

  const auto sockets = listen_sockets::probe_sockets(runner, "linux", file_reader::read_text);
  ASSERT_TRUE(sockets.listeners && sockets.procs);
  const auto found = mine(*sockets.listeners);
  ASSERT_NE(found, sockets.listeners->end());
  // The name is the process's as ps prints it (the first 15 bytes of the program's name).
  EXPECT_EQ(found->name, listen_sockets::norm_name(std::string("host_tests").substr(0, 15)));
  EXPECT_NE(std::ranges::find(*sockets.procs, found->name), sockets.procs->end());
  close(fd);
}
