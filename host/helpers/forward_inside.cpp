#include "forward_inside.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>

#include "forward_protocol.h"
#include "unique_fd.h"

namespace forward_inside {
namespace {

using forward_protocol::Family;

// How often the host is asked which ports to listen on.
constexpr auto RESCAN = std::chrono::seconds(1);
// How long the host may take to answer; it reads two small tables.
constexpr int ANSWER_TIMEOUT_MS = 10'000;
constexpr int BACKLOG = 128;
constexpr const char* READY = "ok";

// The listeners of one port: 127.0.0.1 and [::1], each none when it could not be had (the
// agent may listen there itself, or the namespace may have no IPv6).
using Pair = std::array<UniqueFd, 2>;

UniqueFd listen_on(Family family, uint16_t port) {
  sockaddr_storage address;
  const socklen_t size = forward_protocol::loopback_address(family, port, address);
  UniqueFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd.get(), BACKLOG) != 0) {
    return UniqueFd();
  }
  return fd;
}

class Mirror {
 public:
  explicit Mirror(UniqueFd host) : host_(std::move(host)) {}

  // Asks the host which ports to listen on and listens on exactly those.
  Result<void> update() {
    TRY(forward_protocol::send(host_.get(), forward_protocol::ports_request()));
    pollfd wait{.fd = host_.get(), .events = POLLIN, .revents = 0};
    if (poll(&wait, 1, ANSWER_TIMEOUT_MS) != 1) return fail("the host did not answer");
    // A descriptor the host should not have sent closes with the reply.
    auto reply = TRY(forward_protocol::receive(host_.get()));
    if (!reply) return fail("the host has gone");
    const auto ports = forward_protocol::parse_ports_reply(reply->message);
    if (!ports) return fail("the host's answer is not a port list");
    std::map<uint16_t, Pair> next;
    for (const auto& range : *ports) {
      for (uint32_t port = range.first; port <= range.last; ++port) {
        const auto p = static_cast<uint16_t>(port);
        if (auto kept = listeners_.extract(p)) {
          next.insert(std::move(kept));
        } else {
          next[p] = {listen_on(Family::V4, p), listen_on(Family::V6, p)};
        }
      }
    }
    listeners_ = std::move(next);  // closes the listeners of the ports no longer asked for
    return {};
  }

  // Hands each connection that arrives to the host until the host goes; asks about the ports
  // again every RESCAN.
  void serve() {
    auto next_scan = std::chrono::steady_clock::now() + RESCAN;
    for (;;) {
      std::vector<pollfd> fds{{host_.get(), POLLIN, 0}};
      std::vector<std::pair<uint16_t, Family>> of;  // the port and family of fds[i + 1]
      for (const auto& [port, pair] : listeners_) {
        for (const Family family : {Family::V4, Family::V6}) {
          const UniqueFd& listener = pair[family == Family::V4 ? 0 : 1];
          if (!listener) continue;
          fds.push_back({listener.get(), POLLIN, 0});
          of.emplace_back(port, family);
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_scan - std::chrono::steady_clock::now());
      const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, left.count())));
      if (ready < 0 && errno != EINTR) return;
      // The host sends nothing unasked: anything readable is its going.
      if (fds[0].revents != 0) return;
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        const UniqueFd connection(accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        const auto [port, family] = of[i - 1];
        if (!forward_protocol::send(host_.get(), forward_protocol::connect_message({family, port}), connection.get())) {
          return;
        }
      }
      if (std::chrono::steady_clock::now() >= next_scan) {
        if (!update()) return;
        next_scan = std::chrono::steady_clock::now() + RESCAN;
      }
    }
  }

 private:
  UniqueFd host_;
  std::map<uint16_t, Pair> listeners_;
};

Result<UniqueFd> connect_host(const std::string& path) {
  auto host = TRY(forward_protocol::unix_socket(path));
  if (connect(host.fd.get(), reinterpret_cast<sockaddr*>(&host.address), sizeof host.address) != 0) {
    return fail(path + ": " + os_error_text(errno));
  }
  return std::move(host.fd);
}

void write_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The child: detached from the agent's terminal and signals, tied to the agent's life.
[[noreturn]] void run_child(const std::string& socket_path, pid_t parent, UniqueFd ready) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the parent ended before the tie was made
  // The agent shares this process's user: without this it could trace it or take its socket.
  prctl(PR_SET_DUMPABLE, 0);
  // A session of its own: the terminal's interrupt and hang-up are the agent's, not its.
  setsid();
  if (const UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC)); null) {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null.get(), standard);
  }
  auto host = connect_host(socket_path);
  if (!host) {
    write_all(ready.get(), "cannot reach the host's forwarder: " + host.error());
    _exit(1);
  }
  Mirror mirror(std::move(*host));
  if (auto listening = mirror.update(); !listening) {
    write_all(ready.get(), "the host's forwarder: " + listening.error());
    _exit(1);
  }
  write_all(ready.get(), READY);
  ready.reset();
  mirror.serve();
  _exit(0);
}

}  // namespace

Result<void> start(const std::string& socket_path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd ready_read(ends[0]);
  UniqueFd ready_write(ends[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return fail(os_error_text(errno));
  if (child == 0) {
    ready_read.reset();
    run_child(socket_path, parent, std::move(ready_write));
  }
  ready_write.reset();
  std::string said;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(ready_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ready_read.reset();
  if (said == READY) return {};
  return fail(said.empty() ? "the forwarder ended as it started" : said);
}

}  // namespace forward_inside
