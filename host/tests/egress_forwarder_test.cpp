// The sandbox's forwarder: the messages its two halves exchange, which ports the host has the
// inside half listen on, and the host's half carrying, or refusing, connections handed to it
// the way the inside half hands them over.
#include "egress_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "echo_server.h"
#include "file_reader.h"
#include "forward_protocol.h"
#include "listen_sockets.h"
#include "loopback_listener.h"
#include "temp_tree.h"
#include "unique_fd.h"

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

// The listeners of the kernel's socket tables given as their text (IPv4's, then IPv6's), read
// the way the forwarder reads the real ones.
std::vector<listen_sockets::Listener> listening(const std::string& tcp4, const std::string& tcp6 = "") {
  const auto tables = [&](const std::string& path, file_reader::Cap) -> file_reader::ReadResult {
    return path == "/proc/net/tcp" ? tcp4 : tcp6;
  };
  return listen_sockets::kernel_listeners(tables).value();
}

// What the inside half is to the host: a client of its socket.
class InsideHalf {
 public:
  explicit InsideHalf(const std::string& path) : InsideHalf() { connect_to(path); }
  // A socket made now and connected later.
  InsideHalf() : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~InsideHalf() { close(fd_); }
  InsideHalf(const InsideHalf&) = delete;
  InsideHalf& operator=(const InsideHalf&) = delete;

  bool connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }
  bool connected() const { return connected_; }
  // Whether the host has closed this client's connection by now, without waiting.
  bool closed_now() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;  // the protocol sends nothing unasked: anything is the end
  }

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
  UniqueFd agent;
  UniqueFd accepted;
  AgentConnection() {
    const auto listener = listen_on_loopback(1);
    if (listener.port != 0) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener.port);
      agent.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (connect(agent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        accepted.reset(accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      }
    }
  }

  // The agent's end reads until a line ends, the other side closes, or five seconds pass.
  std::string read_line() const {
    std::string line;
    char c;
    pollfd p{agent.get(), POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(agent.get(), &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Whether the agent's end sees its connection end (closed or reset) within five seconds.
  bool ended() const {
    char c;
    pollfd p{agent.get(), POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && read(agent.get(), &c, 1) <= 0;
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
  ASSERT_TRUE((*first)->fd);
  EXPECT_NE(fcntl((*first)->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The received descriptor is the pipe's writing end.
  ASSERT_EQ(write((*first)->fd.get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(pipe_fds[0], &c, 1), 1);
  (*first)->fd.reset();
  auto second = forward_protocol::receive(pair[1]);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->message, "ports");
  EXPECT_FALSE((*second)->fd);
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
                           tcp4_line("00000000:1F90") +               // *:8080
                           tcp4_line("0100007F:0050", "01") +         // :80, established: not listening
                           tcp4_line("0100007F:0016");                // :22
  const std::string tcp6 =
      TABLE_HEAD +
      "   0: 00000000000000000000000001000000:1F91 00000000000000000000000000000000:0000 0A\n";  // [::1]:8081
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
  for (const auto& c : cases) {
    EXPECT_EQ(egress_forwarder::mirrored(c.allowed, listening(tcp4, tcp6)), c.mirrored) << c.what;
  }
  const std::vector<PortRange> every{{1, 65535}};
  EXPECT_EQ(egress_forwarder::mirrored(every, listening("", "garbage\n")), std::vector<PortRange>{});

  // No more than the inside half may listen on.
  std::string many = TABLE_HEAD;
  for (uint32_t port = 1000; port < 1000 + forward_protocol::MAX_MIRRORED + 10; ++port) {
    many += tcp4_line(("0100007F:" + hex_port(static_cast<uint16_t>(port))).c_str());
  }
  EXPECT_EQ(egress_forwarder::mirrored(every, listening(many)),
            (std::vector<PortRange>{{1000, static_cast<uint16_t>(1000 + forward_protocol::MAX_MIRRORED - 1)}}));
}

class EgressForwarderServing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(echo.port(), 0);
    ASSERT_NE(silent.port(), 0);
    start();
  }

  void start(egress_forwarder::Limits limits = {}) {
    forwarder.reset();
    auto started = egress_forwarder::Forwarder::start(
        path, {{echo.port(), echo.port()}},
        [this] {
          const std::lock_guard lock(tables_mutex);
          ++scans;
          return listening(tables);
        },
        limits);
    ASSERT_TRUE(started) << started.error();
    forwarder = std::move(*started);
  }

  // The agent's connection, handed over as the inside half hands it over.
  std::unique_ptr<AgentConnection> hand_over(InsideHalf& inside, const std::string& message) {
    auto connection = std::make_unique<AgentConnection>();
    EXPECT_TRUE(connection->accepted);
    EXPECT_TRUE(inside.send(message, connection->accepted.get()));
    connection->accepted.reset();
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
    ASSERT_EQ(write(connection->agent.get(), "ping\n", 5), 5);
    EXPECT_EQ(connection->read_line(), "ping\n");
    // The agent ends its sending; the server then closes, and the agent sees the end.
    shutdown(connection->agent.get(), SHUT_WR);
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
  const std::vector<PortRange> both =
      echo.port() < silent.port() ? std::vector<PortRange>{{echo.port(), echo.port()}, {silent.port(), silent.port()}}
                                  : std::vector<PortRange>{{silent.port(), silent.port()}, {echo.port(), echo.port()}};
  ASSERT_TRUE(reply);
  EXPECT_EQ(forward_protocol::parse_ports_reply(*reply), both);
  const std::lock_guard lock(tables_mutex);
  EXPECT_EQ(scans, 2);
}

namespace {

// The threads of this process now.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits up to five seconds for `done`.
template <class Done>
bool eventually(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

size_t closed_among(const std::vector<std::unique_ptr<InsideHalf>>& clients) {
  return static_cast<size_t>(
      std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->closed_now(); }));
}

}  // namespace

// An agent can reach the socket, as its inside half must, and hold thousands of connections to
// it open: past the bound each is closed as soon as it is accepted, so the host's threads stay
// few, and the session's own inside half still carries the agent's connections.
TEST_F(EgressForwarderServing, ThousandsOfIdleClientsCostNoMoreThreadsThanTheBound) {
  constexpr size_t FLOOD = 3000;
  const size_t bound = static_cast<size_t>(egress_forwarder::Limits{}.max_clients);
  InsideHalf inside(path);
  ASSERT_EQ(inside.ask_ports(), "ports " + std::to_string(echo.port()));
  const size_t threads_before = thread_count();

  std::vector<std::unique_ptr<InsideHalf>> flood;
  for (size_t i = 0; i < FLOOD; ++i) {
    flood.push_back(std::make_unique<InsideHalf>(path));
    ASSERT_TRUE(flood.back()->connected()) << "client " << i << ": " << std::strerror(errno);
  }
  // All but those that fill the bound beside the inside half are closed at once.
  EXPECT_TRUE(eventually([&] { return closed_among(flood) == FLOOD - (bound - 1); }))
      << closed_among(flood) << " of " << FLOOD << " closed";
  EXPECT_LE(thread_count(), threads_before + bound - 1);

  // The session's own inside half is served still, and the agent reaches the allowed port.
  EXPECT_EQ(inside.ask_ports(), "ports " + std::to_string(echo.port()));
  const auto connection = hand_over(inside, forward_protocol::connect_message({Family::V4, echo.port()}));
  EXPECT_EQ(connection->read_line(), "hello\n");
}

// A client that says nothing is dropped after the request time-out, and its place goes to the
// next; one that keeps asking, as the inside half does every second, is served on.
TEST_F(EgressForwarderServing, AClientThatSaysNothingIsDroppedAndGivesUpItsPlace) {
  start({.max_clients = 2, .request_timeout = std::chrono::milliseconds(300)});
  InsideHalf talking(path);
  InsideHalf silent(path);
  InsideHalf refused(path);
  EXPECT_TRUE(refused.dropped()) << "a third client is past the bound";
  const auto started = std::chrono::steady_clock::now();
  while (!silent.closed_now() && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    ASSERT_TRUE(talking.ask_ports());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(silent.dropped());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_FALSE(talking.closed_now());
  InsideHalf next(path);
  EXPECT_EQ(next.ask_ports(), "ports " + std::to_string(echo.port())) << "the silent one's place is free";
}

// With no descriptor left for a client the listener stays readable: the acceptor waits instead
// of spinning on it, and serves the clients once descriptors are free again.
TEST_F(EgressForwarderServing, OutOfDescriptorsTheAcceptorWaitsAndThenServes) {
  std::vector<std::unique_ptr<InsideHalf>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<InsideHalf>());
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  std::vector<int> fillers;
  {
    // Every descriptor number below the limit taken: the next accept4 gives EMFILE.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
  }
  for (auto& client : clients) ASSERT_TRUE(client->connect_to(path));
  rusage start{}, end{};
  getrusage(RUSAGE_SELF, &start);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  getrusage(RUSAGE_SELF, &end);
  for (const int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  const auto cpu = [](const rusage& r) {
    return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  EXPECT_LT(cpu(end) - cpu(start), std::chrono::milliseconds(200)) << "the acceptor spun while out of descriptors";
  for (auto& client : clients) EXPECT_EQ(client->ask_ports(), "ports " + std::to_string(echo.port()));
  EXPECT_FALSE(forwarder->stopped());
}

namespace {

// The descriptor of this process that listens on the Unix socket at `path`, or -1.
int listener_at(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_un address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sun_family == AF_UNIX &&
        path == address.sun_path && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 &&
        listening == 1) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

// A forwarder whose acceptor has stopped serves nobody new: the next session's request starts
// another in its place instead of being told all is well.
TEST(EgressForwarderServe, AForwarderWhoseAcceptorStoppedIsStartedAgain) {
  TempTree tree;
  const std::string path = tree.path("again.sock");
  ASSERT_TRUE(egress_forwarder::serve(path, {}));
  InsideHalf first(path);
  EXPECT_EQ(first.ask_ports(), "ports ");
  // The listening socket's descriptor comes to name something that is no socket, as a stray
  // close and reuse of its number would make it; the next client's arrival finds it so.
  const int listener = listener_at(path);
  ASSERT_GE(listener, 0);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(dup2(null, listener), listener);
  close(null);
  InsideHalf unanswered(path);
  EXPECT_TRUE(eventually([&] { return unanswered.closed_now(); }));

  // The acceptor finds its descriptor changed on a thread of its own, a moment after the
  // client above was refused; from then on the next session's request starts another.
  EXPECT_TRUE(eventually([&] {
    if (!egress_forwarder::serve(path, {})) return false;
    InsideHalf next(path);
    return next.connected() && next.ask_ports() == "ports ";
  }));
}
