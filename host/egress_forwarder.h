#pragma once
// The host's half of the agent sandbox's forwarder. With the egress default "block" the agent
// runs in a network namespace of its own, where no host but this machine is reachable; the
// helper's half inside that namespace (helpers/forward_inside.cpp) listens on the local ports
// the host names and hands each connection to the host over a Unix socket (forward_protocol).
// The host connects to the same port of its own loopback address, when the rules allow that
// port, and carries the bytes both ways until both sides have closed.
//
// The ports the inside half listens on are those the rules allow that something listens on
// here, read from the kernel's socket tables whenever the inside half asks (about once a
// second), so a server started during the session is reached too.
//
// The agent can reach the socket too, and open as many clients of it as it likes: the clients
// served at once, the connections carried at once and the time a client may stay silent are
// bounded (Limits, MAX_RELAYS), so the host's threads stay few whatever the agent does.
//
// Every connection is checked here against the allowed ports, whatever the inside half says:
// the agent can talk to the socket itself, and gains nothing by it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forward_protocol.h"
#include "landlock.h"
#include "listen_sockets.h"
#include "result.h"

namespace egress_forwarder {

// At most this many connections are carried at once; more are refused, so an agent cannot
// make the host run out of threads.
inline constexpr int MAX_RELAYS = 256;

// What one forwarder lets its clients cost the host. Each client of the socket is served on a
// thread of its own, and the agent can connect to the socket as often as it likes.
struct Limits {
  // The inside half of a session is one client, and a reopen overlaps two sessions for a
  // moment; past this many clients at once a new one is closed as soon as it is accepted, so
  // an agent that holds thousands of connections open costs the host no more threads than this.
  int max_clients = 16;
  // The inside half asks for the ports as soon as it has connected and again every second: a
  // client that sends nothing for this long is not one, and is dropped with its thread.
  std::chrono::milliseconds request_timeout{10'000};
};

// Whether the port is one of the ranges.
bool allows(std::span<const landlock::PortRange> allowed, uint16_t port);

// The ports to listen on inside the sandbox: those of `allowed` that one of the listening TCP
// sockets holds, lowest first, at most forward_protocol::MAX_MIRRORED.
std::vector<landlock::PortRange> mirrored(std::span<const landlock::PortRange> allowed,
                                          std::span<const listen_sockets::Listener> listening);

// The TCP sockets that listen on this machine, as the forwarder reads them whenever the inside
// half asks: those of the kernel's socket tables.
using Listening = std::function<std::vector<listen_sockets::Listener>()>;
std::vector<listen_sockets::Listener> kernel_listening();

// One forwarder, listening on its socket until it is destroyed; connections it carries end on
// their own.
class Forwarder {
 public:
  static Result<std::unique_ptr<Forwarder>> start(const std::string& socket_path,
                                                  std::vector<landlock::PortRange> allowed,
                                                  Listening listening = kernel_listening, Limits limits = {});
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The ports the next connections may go to.
  void allow(std::vector<landlock::PortRange> allowed);

  // Nothing while it accepts clients; otherwise why its acceptor stopped (the listening socket
  // failed), after which nobody new is served on its socket.
  std::optional<std::string> stopped() const;

  struct State;

 private:
  explicit Forwarder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The process's forwarder on this socket: started on first use, kept for the life of the
// process (one agent session follows another on it), its allowed ports replaced on later calls.
// One whose acceptor has stopped is started again in its place; the error says why it could
// not be.
Result<void> serve(const std::string& socket_path, std::vector<landlock::PortRange> allowed);

}  // namespace egress_forwarder
