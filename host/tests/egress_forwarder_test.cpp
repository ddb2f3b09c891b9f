// The sandbox's forwarder: the messages its two halves exchange, which ports the host has the
// inside half listen on, and the host's half carrying, or refusing, connections handed to it
// the way the inside half hands them over.
#include "egress_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include "echo_server.h"
#include "forward_protocol.h"
#include "loopback_listener.h"
#include "temp_tree.h"

using forward_protocol::Connect;
using forward_protocol::Family;
using landlock::PortRange;

namespace {

// Socket table lines as the kernel writes them: local address, remote address, state (0A: listening).
std::string tcp4_line(const char* local, const char* state = "0A") {
  return std::string("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 0 0 1\n";
}
const std::string TABLE_HEAD = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";

std::string hex_port(uint16_t port) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

// What the inside half is to the host: a client of its socket.
class InsideHalf {
 public:
  explicit InsideHalf(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~InsideHalf() { close(fd_); }
  bool connected() const { return connected_; }

  std::optional<std::string> ask_ports() {
    if (!forward_protocol::send(fd_, forward_protocol::ports_request())) return std::nullopt;
    auto reply = forward_protocol::receive(fd_);
    if (!reply || !*reply) return std::nullopt;
    return (*reply)->message;
  }
  bool send(const std::string& message, int fd = -1) { return forward_protocol::send(fd_, message, fd).has_value(); }
  // Whether the host has closed this client's connection, waited for up to five seconds.
  bool dropped() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    const auto got = forward_protocol::receive(fd_);
    return got && !*got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A TCP connection as the agent makes it inside the sandbox: the agent's end, and the end the
// inside half accepted, which it hands to the host.
struct AgentConnection {
  int agent = -1;
  int accepted = -1;
  AgentConnection() {
    const auto listener = listen_on_loopback(1);
    if (listener.port != 0) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener.port);
      agent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(agent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        accepted = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    if (listener.fd >= 0) close(listener.fd);
  }
  ~AgentConnection() {
    if (agent >= 0) close(agent);
    if (accepted >= 0) close(accepted);
  }
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // The agent's end reads until a line ends, the other side closes, or five seconds pass.
  std::string read_line() const {
    std::string line;
    char c;
    pollfd p{agent, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(agent, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Whether the agent's end sees its connection end (closed or reset) within five seconds.
  bool ended() const {
    char c;
    pollfd p{agent, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && read(agent, &c, 1) <= 0;
  }
};

}  // namespace

TEST(ForwardProtocol, MessagesReadBackAndOnlyTheirExactFormIsAccepted) {
  EXPECT_TRUE(forward_protocol::is_ports_request(forward_protocol::ports_request()));
  EXPECT_FALSE(forward_protocol::is_ports_request("ports "));
  const std::vector<PortRange> ports{{22, 22}, {8000, 8080}};
  EXPECT_EQ(forward_protocol::ports_reply(ports), "ports 22,8000-8080");
  EXPECT_EQ(forward_protocol::parse_ports_reply("ports 22,8000-8080"), ports);
  EXPECT_EQ(forward_protocol::parse_ports_reply("ports "), std::vector<PortRange>{});
  for (const char* bad : {"ports", "ports 0", "ports 80,22", "port 22", " ports 22"}) {
    EXPECT_EQ(forward_protocol::parse_ports_reply(bad), std::nullopt) << bad;
  }
  for (const Connect connect : {Connect{Family::V4, 5432}, Connect{Family::V6, 1}, Connect{Family::V4, 65535}}) {
    EXPECT_EQ(forward_protocol::parse_connect(forward_protocol::connect_message(connect)), connect);
  }
  EXPECT_EQ(forward_protocol::connect_message({Family::V6, 8080}), "connect 6 8080");
  for (const char* bad : {"connect 4", "connect 4 ", "connect 5 80", "connect 4 0", "connect 4 65536", "connect 4 080",
                          "connect 4 80-81", "connect 4 80,81", "connect 4 80 ", "connect  4 80", "ports"}) {
    EXPECT_EQ(forward_protocol::parse_connect(bad), std::nullopt) << bad;
  }
}

TEST(ForwardProtocol, ADescriptorTravelsWithItsMessage) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_TRUE(forward_protocol::send(pair[0], "connect 4 80", pipe_fds[1]));
  ASSERT_TRUE(forward_protocol::send(pair[0], "ports"));
  auto first = forward_protocol::receive(pair[1]);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->message, "connect 4 80");
  ASSERT_GE((*first)->fd, 0);
  EXPECT_NE(fcntl((*first)->fd, F_GETFD) & FD_CLOEXEC, 0);
  // The received descriptor is the pipe's writing end.
  ASSERT_EQ(write((*first)->fd, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(pipe_fds[0], &c, 1), 1);
  close((*first)->fd);
  auto second = forward_protocol::receive(pair[1]);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->message, "ports");
  EXPECT_EQ((*second)->fd, -1);
  close(pair[0]);
  auto ended = forward_protocol::receive(pair[1]);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  close(pair[1]);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(EgressForwarder, MirrorsTheAllowedPortsThatSomethingListensOn) {
  const std::string tcp4 = TABLE_HEAD + tcp4_line("0100007F:1538") +  // 127.0.0.1:5432
                           tcp4_line("00000000:1F90") +                  // *:8080
                           tcp4_line("0100007F:0050", "01") +            // :80, established: not listening
                           tcp4_line("0100007F:0016");                   // :22
  const std::string tcp6 = TABLE_HEAD + "   0: 00000000000000000000000001000000:1F91 00000000000000000000000000000000:0000 0A\n";  // [::1]:8081
  struct Case {
    const char* what;
    std::vector<PortRange> allowed;
    std::vector<PortRange> mirrored;
  } cases[] = {
      {"every port", {{1, 65535}}, {{22, 22}, {5432, 5432}, {8080, 8081}}},
      {"all but 5432", {{1, 5431}, {5433, 65535}}, {{22, 22}, {8080, 8081}}},
      {"only 8081", {{8081, 8081}}, {{8081, 8081}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(egress_forwarder::mirrored(c.allowed, tcp4, tcp6), c.mirrored) << c.what;
  const std::vector<PortRange> every{{1, 65535}};
  EXPECT_EQ(egress_forwarder::mirrored(every, "", "garbage\n"), std::vector<PortRange>{});

  // No more than the inside half may listen on.
  std::string many = TABLE_HEAD;
  for (uint32_t port = 1000; port < 1000 + forward_protocol::MAX_MIRRORED + 10; ++port) {
    many += tcp4_line(("0100007F:" + hex_port(static_cast<uint16_t>(port))).c_str());
  }
  EXPECT_EQ(egress_forwarder::mirrored(every, many, ""),
            (std::vector<PortRange>{{1000, static_cast<uint16_t>(1000 + forward_protocol::MAX_MIRRORED - 1)}}));
}

class EgressForwarderServing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(echo.port(), 0);
    ASSERT_NE(silent.port(), 0);
    auto started = egress_forwarder::Forwarder::start(path, {{echo.port(), echo.port()}}, [this] {
      const std::lock_guard lock(tables_mutex);
      ++scans;
      return std::pair{tables, std::string()};
    });
    ASSERT_TRUE(started) << started.error();
    forwarder = std::move(*started);
  }

  // The agent's connection, handed over as the inside half hands it over.
  std::unique_ptr<AgentConnection> hand_over(InsideHalf& inside, const std::string& message) {
    auto connection = std::make_unique<AgentConnection>();
    EXPECT_GE(connection->accepted, 0);
    EXPECT_TRUE(inside.send(message, connection->accepted));
    close(connection->accepted);
    connection->accepted = -1;
    return connection;
  }

  TempTree tree;
  const std::string path = tree.path("egress.sock");
  EchoServer echo;
  LoopbackListener silent;  // listens, but the rules do not allow it
  std::mutex tables_mutex;  // the forwarder reads the tables on a thread of its own
  std::string tables = TABLE_HEAD + tcp4_line(("0100007F:" + hex_port(echo.port())).c_str());
  int scans = 0;
  std::unique_ptr<egress_forwarder::Forwarder> forwarder;
};

TEST_F(EgressForwarderServing, CarriesConnectionsToAllowedPortsBothWays) {
  InsideHalf inside(path);
  ASSERT_TRUE(inside.connected());
  EXPECT_EQ(inside.ask_ports(), "ports " + std::to_string(echo.port()));

  for (const Family family : {Family::V4, Family::V6}) {
    // [::1] is tried first for a connection made to it, then 127.0.0.1, where the server listens.
    const auto connection = hand_over(inside, forward_protocol::connect_message({family, echo.port()}));
    EXPECT_EQ(connection->read_line(), "hello\n");
    ASSERT_EQ(write(connection->agent, "ping\n", 5), 5);
    EXPECT_EQ(connection->read_line(), "ping\n");
    // The agent ends its sending; the server then closes, and the agent sees the end.
    shutdown(connection->agent, SHUT_WR);
    EXPECT_TRUE(connection->ended());
  }
}

TEST_F(EgressForwarderServing, RefusesWhatTheRulesDoNotAllowWhateverTheInsideHalfSays) {
  InsideHalf inside(path);
  ASSERT_TRUE(inside.connected());
  // A port the rules do not allow, though something listens there.
  auto connection = hand_over(inside, forward_protocol::connect_message({Family::V4, silent.port()}));
  EXPECT_TRUE(connection->ended());
  // A descriptor that is no connection is dropped; the inside half is still served.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  EXPECT_TRUE(inside.send(forward_protocol::connect_message({Family::V4, echo.port()}), pipe_fds[1]));
  close(pipe_fds[1]);
  char c;
  EXPECT_EQ(read(pipe_fds[0], &c, 1), 0);  // the host's copy was closed: no writer is left
  close(pipe_fds[0]);
  EXPECT_EQ(inside.ask_ports(), "ports " + std::to_string(echo.port()));

  // Rules changed for the next session: the same port is refused now, and no longer mirrored.
  forwarder->allow({});
  EXPECT_EQ(inside.ask_ports(), "ports ");
  connection = hand_over(inside, forward_protocol::connect_message({Family::V4, echo.port()}));
  EXPECT_TRUE(connection->ended());

  // A message outside the protocol ends the host's service of that client.
  EXPECT_TRUE(inside.send("connect 4 80"));  // a connect without its connection
  EXPECT_TRUE(inside.dropped());
  InsideHalf other(path);
  EXPECT_TRUE(other.connected());
  EXPECT_TRUE(other.send("hello"));
  EXPECT_TRUE(other.dropped());
}

TEST_F(EgressForwarderServing, ReadsTheSocketTablesAgainAtEveryQuestion) {
  InsideHalf inside(path);
  ASSERT_TRUE(inside.connected());
  EXPECT_EQ(inside.ask_ports(), "ports " + std::to_string(echo.port()));
  // A server started during the session: mirrored from the next question on.
  forwarder->allow({{1, 65535}});
  {
    const std::lock_guard lock(tables_mutex);
    tables += tcp4_line(("0100007F:" + hex_port(silent.port())).c_str());
  }
  const auto reply = inside.ask_ports();
  const std::vector<PortRange> both = echo.port() < silent.port()
                                          ? std::vector<PortRange>{{echo.port(), echo.port()}, {silent.port(), silent.port()}}
                                          : std::vector<PortRange>{{silent.port(), silent.port()}, {echo.port(), echo.port()}};
  ASSERT_TRUE(reply);
  EXPECT_EQ(forward_protocol::parse_ports_reply(*reply), both);
  const std::lock_guard lock(tables_mutex);
  EXPECT_EQ(scans, 2);
}
