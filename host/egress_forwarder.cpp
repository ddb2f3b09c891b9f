#include "egress_forwarder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "file_reader.h"
#include "unique_fd.h"

namespace egress_forwarder {
namespace {

using forward_protocol::Family;
using landlock::PortRange;

// How long a connection to a local port may take before the agent's side is reset: loopback
// answers at once, unless the listener's queue is full.
constexpr int CONNECT_TIMEOUT_MS = 5000;
// Bytes carried per read in each direction.
constexpr size_t RELAY_BUFFER = 64 * 1024;
constexpr int LISTEN_BACKLOG = 16;
// With no descriptor (EMFILE, ENFILE) or kernel memory left for a client, it stays queued and
// the listener stays readable: the acceptor waits this long before it tries again instead of
// spinning, while connections that end give descriptors back.
constexpr int ACCEPT_BACKOFF_MS = 100;

// Ends a TCP connection with a reset, so the agent's program sees it refused rather than ended.
void refuse(UniqueFd& connection) {
  const linger abort_now{.l_onoff = 1, .l_linger = 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  connection.reset();
}

bool is_stream_socket(int fd) {
  struct stat st {};
  int type = 0;
  socklen_t size = sizeof type;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
         type == SOCK_STREAM;
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A connection to the port on this machine's loopback address of the family, waited for at
// most CONNECT_TIMEOUT_MS; an invalid descriptor when none could be made.
UniqueFd connect_loopback(Family family, uint16_t port) {
  sockaddr_storage address;
  const socklen_t size = forward_protocol::loopback_address(family, port, address);
  UniqueFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) == 0) return fd;
  if (errno != EINPROGRESS) return UniqueFd();
  pollfd wait{.fd = fd.get(), .events = POLLOUT, .revents = 0};
  int error = 0;
  socklen_t error_size = sizeof error;
  if (poll(&wait, 1, CONNECT_TIMEOUT_MS) != 1 || getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_size) != 0 ||
      error != 0) {
    return UniqueFd();
  }
  return fd;
}

// One direction of a relayed connection: bytes read from `from` wait in the buffer until `to`
// takes them; once `from` has ended and the buffer is empty, `to` is told the sending is over.
struct Direction {
  int from;
  int to;
  std::vector<char> buffer = std::vector<char>(RELAY_BUFFER);
  size_t start = 0;
  size_t end = 0;
  bool ended = false;  // `from` has no more to send
  bool shut = false;   // `to` was told so

  bool pending() const { return start < end; }
  bool done() const { return shut; }

  // false when the connection failed and must end.
  bool read_some() {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n > 0) {
      start = 0;
      end = static_cast<size_t>(n);
    } else if (n == 0) {
      ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      return false;
    }
    return true;
  }
  bool write_some() {
    const ssize_t n = send(to, buffer.data() + start, end - start, MSG_NOSIGNAL);
    if (n >= 0) {
      start += static_cast<size_t>(n);
    } else if (errno != EAGAIN && errno != EINTR) {
      return false;
    }
    return true;
  }
  void finish_if_drained() {
    if (ended && !pending() && !shut) {
      shutdown(to, SHUT_WR);
      shut = true;
    }
  }
};

// Carries bytes between the two connections until both directions have ended or one fails.
void pump(int a, int b) {
  Direction up{a, b};
  Direction down{b, a};
  while (!up.done() || !down.done()) {
    // Each socket is read when its direction's buffer is empty and written when the other
    // direction has bytes for it; a socket with nothing left to do is left out, so that its
    // hang-up, which poll reports whatever was asked, cannot make the loop spin.
    pollfd fds[2] = {{a, 0, 0}, {b, 0, 0}};
    if (!up.ended && !up.pending()) fds[0].events |= POLLIN;
    if (down.pending()) fds[0].events |= POLLOUT;
    if (!down.ended && !down.pending()) fds[1].events |= POLLIN;
    if (up.pending()) fds[1].events |= POLLOUT;
    for (auto& entry : fds) {
      if (entry.events == 0) entry.fd = -1;
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const short broken = POLLERR | POLLNVAL;
    if ((fds[0].revents & broken) || (fds[1].revents & broken)) return;
    if ((fds[0].revents & (POLLIN | POLLHUP)) && !up.ended && !up.pending() && !up.read_some()) return;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && !down.ended && !down.pending() && !down.read_some()) return;
    if ((fds[1].revents & POLLOUT) && up.pending() && !up.write_some()) return;
    if ((fds[0].revents & POLLOUT) && down.pending() && !down.write_some()) return;
    up.finish_if_drained();
    down.finish_if_drained();
  }
}

std::vector<PortRange> ranges_of(const std::vector<uint16_t>& ports) {
  std::vector<PortRange> ranges;
  for (const uint16_t port : ports) {
    if (!ranges.empty() && ranges.back().last + 1U == port) {
      ranges.back().last = port;
    } else {
      ranges.push_back({port, port});
    }
  }
  return ranges;
}

}  // namespace

struct Forwarder::State {
  std::mutex mutex;
  std::vector<PortRange> allowed;      // under the mutex
  std::optional<std::string> stopped;  // under the mutex: why the acceptor ended by itself
  Listening listening;
  Limits limits;
  std::string path;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::thread acceptor;
  std::atomic<int> relays{0};
  std::atomic<int> clients{0};

  std::vector<PortRange> allowed_now() {
    const std::lock_guard lock(mutex);
    return allowed;
  }
};

namespace {

using State = Forwarder::State;

void relay(UniqueFd inside, forward_protocol::Connect to, const std::shared_ptr<State>& state) {
  UniqueFd outside = connect_loopback(to.family, to.port);
  // A server that listens on one family only is still reached from the other, as "localhost"
  // would reach it.
  if (!outside) outside = connect_loopback(to.family == Family::V4 ? Family::V6 : Family::V4, to.port);
  if (!outside || !set_nonblocking(inside.get())) {
    refuse(inside);
  } else {
    pump(inside.get(), outside.get());
  }
  state->relays.fetch_sub(1);
}

// A connection handed over by the inside half: carried when its port is allowed and a relay
// is free, refused otherwise.
void take_connection(UniqueFd inside, forward_protocol::Connect to, const std::shared_ptr<State>& state) {
  if (!is_stream_socket(inside.get())) return;
  if (!allows(state->allowed_now(), to.port)) return refuse(inside);
  if (state->relays.fetch_add(1) >= MAX_RELAYS) {
    state->relays.fetch_sub(1);
    return refuse(inside);
  }
  try {
    std::thread([inside = std::move(inside), to, state]() mutable { relay(std::move(inside), to, state); }).detach();
  } catch (const std::system_error&) {
    state->relays.fetch_sub(1);
  }
}

// Whether the client sent something within the time a client may stay silent.
bool spoke_in_time(int client, const Limits& limits) {
  pollfd wait{.fd = client, .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = poll(&wait, 1, static_cast<int>(limits.request_timeout.count()));
    if (ready >= 0) return ready == 1;
    if (errno != EINTR) return false;
  }
}

// Serves one inside half until it goes, falls silent or breaks the protocol.
void serve_client(UniqueFd client, const std::shared_ptr<State>& state) {
  for (;;) {
    if (!spoke_in_time(client.get(), state->limits)) return;
    auto received = forward_protocol::receive(client.get());
    if (!received || !*received) return;
    UniqueFd attached = std::move((*received)->fd);
    const std::string& message = (*received)->message;
    if (forward_protocol::is_ports_request(message) && !attached) {
      const auto reply = forward_protocol::ports_reply(mirrored(state->allowed_now(), state->listening()));
      if (!forward_protocol::send(client.get(), reply)) return;
    } else if (const auto to = forward_protocol::parse_connect(message); to && attached) {
      take_connection(std::move(attached), *to, state);
    } else {
      return;
    }
  }
}

// A client accepted: served on a thread of its own while fewer than the limit are, closed
// otherwise (its inside half, if it is one, ends and says so).
void take_client(UniqueFd client, const std::shared_ptr<State>& state) {
  if (state->clients.fetch_add(1) >= state->limits.max_clients) {
    state->clients.fetch_sub(1);
    return;
  }
  try {
    std::thread([client = std::move(client), state]() mutable {
      serve_client(std::move(client), state);
      state->clients.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    state->clients.fetch_sub(1);  // no thread for it: its socket closes
  }
}

// Whether a failed accept4 may succeed later: the client gave up while queued, or the process
// or the system is out of something that connections ending give back.
bool accept_may_recover(int error) {
  return error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EPROTO || error == EPERM ||
         error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Accepts clients until the forwarder is destroyed; ends by itself, saying why, only when the
// listening socket fails.
void accept_loop(const std::shared_ptr<State>& state) {
  const auto stop = [&](const std::string& why) {
    const std::lock_guard lock(state->mutex);
    state->stopped = why;
  };
  int wait_ms = -1;
  for (;;) {
    pollfd fds[2] = {{state->listener.get(), POLLIN, 0}, {state->wake_read.get(), POLLIN, 0}};
    // While backing off only the wake-up is listened to: the listener stays readable.
    const int ready = poll(wait_ms < 0 ? fds : fds + 1, wait_ms < 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return stop("waiting for clients failed: " + os_error_text(errno));
    }
    if (fds[1].revents != 0) return;  // the forwarder is being destroyed
    wait_ms = -1;
    if (ready == 0) continue;  // the back-off is over
    const short broken = POLLERR | POLLHUP | POLLNVAL;
    if ((fds[0].revents & broken) != 0) return stop("the listening socket failed");
    // Non-blocking, so a client that never reads its answers is dropped rather than hold its
    // thread in a send for ever; it is read only once poll says a message is there.
    UniqueFd client(accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) {
      const int error = errno;
      if (!accept_may_recover(error)) return stop("accepting a client failed: " + os_error_text(error));
      if (out_of_resources(error)) wait_ms = ACCEPT_BACKOFF_MS;
      continue;
    }
    take_client(std::move(client), state);
  }
}

Result<UniqueFd> listen_at(const std::string& path) {
  auto listener = TRY(forward_protocol::unix_socket(path));
  unlink(path.c_str());  // a socket left by an earlier process of the same id
  if (bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&listener.address), sizeof listener.address) != 0 ||
      chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(listener.fd.get(), LISTEN_BACKLOG) != 0) {
    return fail(path + ": " + os_error_text(errno));
  }
  return std::move(listener.fd);
}

}  // namespace

bool allows(std::span<const PortRange> allowed, uint16_t port) {
  return std::any_of(allowed.begin(), allowed.end(),
                     [port](const PortRange& range) { return range.first <= port && port <= range.last; });
}

std::vector<PortRange> mirrored(std::span<const PortRange> allowed,
                                std::span<const listen_sockets::Listener> listening) {
  std::vector<uint16_t> ports;
  for (const auto& listener : listening) {
    if (allows(allowed, listener.port)) ports.push_back(listener.port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (ports.size() > forward_protocol::MAX_MIRRORED) ports.resize(forward_protocol::MAX_MIRRORED);
  return ranges_of(ports);
}

std::vector<listen_sockets::Listener> kernel_listening() {
  return listen_sockets::kernel_listeners(file_reader::read_text).value_or(std::vector<listen_sockets::Listener>{});
}

Result<std::unique_ptr<Forwarder>> Forwarder::start(const std::string& socket_path, std::vector<PortRange> allowed,
                                                    Listening listening, Limits limits) {
  auto listener = TRY(listen_at(socket_path));
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  auto state = std::make_shared<State>();
  state->allowed = std::move(allowed);
  state->listening = std::move(listening);
  state->limits = limits;
  state->path = socket_path;
  state->listener = std::move(listener);
  state->wake_read = UniqueFd(wake[0]);
  state->wake_write = UniqueFd(wake[1]);
  try {
    state->acceptor = std::thread([state] { accept_loop(state); });
  } catch (const std::system_error& error) {
    return fail(std::string("the forwarder's thread cannot start: ") + error.what());
  }
  return std::unique_ptr<Forwarder>(new Forwarder(std::move(state)));
}

Forwarder::~Forwarder() {
  const char stop = 1;
  (void)write(state_->wake_write.get(), &stop, 1);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  state_->listener.reset();
  unlink(state_->path.c_str());
}

void Forwarder::allow(std::vector<PortRange> allowed) {
  const std::lock_guard lock(state_->mutex);
  state_->allowed = std::move(allowed);
}

std::optional<std::string> Forwarder::stopped() const {
  const std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

Result<void> serve(const std::string& socket_path, std::vector<PortRange> allowed) {
  static std::mutex registry_mutex;
  // Never destroyed: the forwarders serve until the process ends, and an exit does not wait
  // for their threads.
  static auto* running = new std::map<std::string, std::unique_ptr<Forwarder>>();
  const std::lock_guard lock(registry_mutex);
  if (const auto found = running->find(socket_path); found != running->end()) {
    const auto stopped = found->second->stopped();
    if (!stopped) {
      found->second->allow(std::move(allowed));
      return {};
    }
    std::cerr << "[zelvor] the egress forwarder on " << socket_path << " stopped (" << *stopped
              << "); it is started again\n";
    running->erase(found);
  }
  auto started = TRY(Forwarder::start(socket_path, std::move(allowed)));
  running->emplace(socket_path, std::move(started));
  return {};
}

}  // namespace egress_forwarder
