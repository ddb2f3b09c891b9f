// What a program in the agent's sandbox meets when it tries the network, for the sandbox's
// tests (host and end to end). Prints one line:
//
//   net_probe socket inet|inet6 tcp|mptcp|NUMBER [cloexec] [nonblock]
//       "made", or the error's name ("EPROTONOSUPPORT")
//   net_probe connect ADDRESS PORT [tcp|mptcp]
//       "open", then " said:<line>" when the other side writes a line within five seconds;
//       or the error's name ("ECONNREFUSED", "ENETUNREACH", …)
//   net_probe io_uring
//       "made", or the error's name ("ENOSYS")
//   net_probe unix PATH | abstract NAME
//       a stream connection to a Unix socket by its path, or by its abstract name (the name
//       without the leading zero byte, "/tmp/.X11-unix/X0"): "open", or the error's name
//   net_probe signal PID
//       kill(PID, 0): "sent", or the error's name ("EPERM", "ESRCH")
//   net_probe hold-unix PATH COUNT SECONDS
//       connects up to COUNT clients to the Unix SOCK_SEQPACKET socket at PATH, prints
//       "held:<how many connected>", says nothing on them for SECONDS, then prints
//       "still-open:<how many the other side has not closed>"
//
// It exits 0 whatever it met; 2 for arguments it does not take.
#include <arpa/inet.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Debian 12's headers know MPTCP's number only from Linux's own uapi.
constexpr int PROTOCOL_MPTCP = 262;
constexpr int ANSWER_WAIT_MS = 5000;
constexpr int CONNECT_PATIENCE_MS = 10'000;
constexpr int USAGE = 2;

int usage() {
  std::fputs(
      "usage: net_probe socket inet|inet6 tcp|mptcp|NUMBER [cloexec] [nonblock] | connect ADDRESS PORT [tcp|mptcp] | "
      "io_uring | unix PATH | abstract NAME | signal PID | hold-unix PATH COUNT SECONDS\n",
      stderr);
  return USAGE;
}

int said_error(int error) {
  const char* name = strerrorname_np(error);
  std::printf("%s\n", name ? name : std::to_string(error).c_str());
  return 0;
}

// "tcp" (protocol 0, which is TCP), "mptcp", or a protocol number.
int protocol_of(const char* name) {
  const std::string_view text = name;
  if (text == "mptcp") return PROTOCOL_MPTCP;
  return text == "tcp" ? 0 : std::atoi(name);
}

int make_socket(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view family = argv[2];
  if (family != "inet" && family != "inet6") return usage();
  int type = SOCK_STREAM;
  for (int i = 4; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "cloexec") {
      type |= SOCK_CLOEXEC;
    } else if (flag == "nonblock") {
      type |= SOCK_NONBLOCK;
    } else {
      return usage();
    }
  }
  const int fd = socket(family == "inet" ? AF_INET : AF_INET6, type, protocol_of(argv[3]));
  if (fd < 0) return said_error(errno);
  std::printf("made\n");
  return 0;
}

int try_connect(int argc, char** argv) {
  if (argc < 4) return usage();
  sockaddr_storage address{};
  socklen_t size = 0;
  const int port = std::atoi(argv[3]);
  if (port <= 0 || port > 65535) return usage();
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, argv[2], &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, argv[2], &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v6;
  } else {
    return usage();
  }
  const int fd = socket(address.ss_family, SOCK_STREAM, argc > 4 ? protocol_of(argv[4]) : 0);
  if (fd < 0) return said_error(errno);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return said_error(errno);
  std::string line;
  pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
  char c = 0;
  ssize_t n = 0;
  while (line.size() < 200 && poll(&wait, 1, ANSWER_WAIT_MS) == 1 && (n = read(fd, &c, 1)) == 1 && c != '\n') line += c;
  if (n < 0) {
    // Taken, then dropped: a forwarder that could not go on says so with a reset.
    const char* name = strerrorname_np(errno);
    std::printf("open then %s\n", name ? name : "an error");
  } else {
    std::printf(line.empty() ? "open\n" : "open said:%s\n", line.c_str());
  }
  return 0;
}

// Whether the other side of a connection has closed it (or sent something, which a server that
// is only held open never does).
bool closed(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&p, 1, 0) != 0;
}

int hold_unix(int argc, char** argv) {
  if (argc < 5) return usage();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string_view path = argv[2];
  if (path.size() >= sizeof address.sun_path) return usage();
  std::copy(path.begin(), path.end(), address.sun_path);
  const int count = std::atoi(argv[3]);
  const int seconds = std::atoi(argv[4]);
  std::vector<int> held;
  // A listener whose queue is full answers EAGAIN for a while; past this it is given up on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_PATIENCE_MS);
  while (static_cast<int>(held.size()) < count && std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      held.push_back(fd);
      continue;
    }
    const int error = errno;
    close(fd);
    if (error != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("held:%zu\n", held.size());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("still-open:%zu\n",
              static_cast<size_t>(std::count_if(held.begin(), held.end(), [](int fd) { return !closed(fd); })));
  for (const int fd : held) close(fd);
  return 0;
}

int try_io_uring() {
  io_uring_params params{};
  const long fd = syscall(__NR_io_uring_setup, 4, &params);
  if (fd < 0) return said_error(errno);
  std::printf("made\n");
  return 0;
}

int try_unix(int argc, char** argv, bool abstract) {
  if (argc != 3) return usage();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string_view name = argv[2];
  const size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  if (name.empty() || at + name.size() >= sizeof address.sun_path) return usage();
  std::copy(name.begin(), name.end(), address.sun_path + at);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size() + (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return said_error(errno);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return said_error(errno);
  std::printf("open\n");
  return 0;
}

int try_signal(int argc, char** argv) {
  if (argc != 3) return usage();
  const int pid = std::atoi(argv[2]);
  if (pid <= 0) return usage();
  if (kill(pid, 0) != 0) return said_error(errno);
  std::printf("sent\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view what = argv[1];
  if (what == "socket") return make_socket(argc, argv);
  if (what == "connect") return try_connect(argc, argv);
  if (what == "io_uring") return try_io_uring();
  if (what == "unix" || what == "abstract") return try_unix(argc, argv, what == "abstract");
  if (what == "signal") return try_signal(argc, argv);
  if (what == "hold-unix") return hold_unix(argc, argv);
  return usage();
}
