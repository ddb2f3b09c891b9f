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
// Every connection is checked here against the allowed ports, whatever the inside half says:
// the agent can talk to the socket itself, and gains nothing by it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forward_protocol.h"
#include "landlock.h"
#include "result.h"

namespace egress_forwarder {

// At most this many connections are carried at once; more are refused, so an agent cannot
// make the host run out of threads.
inline constexpr int MAX_RELAYS = 256;

// Whether the port is one of the ranges.
bool allows(std::span<const landlock::PortRange> allowed, uint16_t port);

// The ports to listen on inside the sandbox: those of `allowed` that a listening TCP socket
// holds in the kernel's socket tables of IPv4 and IPv6 (their text, as /proc/net/tcp and
// /proc/net/tcp6 give it), lowest first, at most forward_protocol::MAX_MIRRORED.
std::vector<landlock::PortRange> mirrored(std::span<const landlock::PortRange> allowed, std::string_view tcp4,
                                          std::string_view tcp6);

// The kernel's socket tables as the forwarder reads them: the text of IPv4's and of IPv6's.
using Tables = std::function<std::pair<std::string, std::string>()>;
std::pair<std::string, std::string> kernel_tables();

// One forwarder, listening on its socket until it is destroyed; connections it carries end on
// their own.
class Forwarder {
 public:
  static Result<std::unique_ptr<Forwarder>> start(const std::string& socket_path,
                                                  std::vector<landlock::PortRange> allowed,
                                                  Tables tables = kernel_tables);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The ports the next connections may go to.
  void allow(std::vector<landlock::PortRange> allowed);

  struct State;

 private:
  explicit Forwarder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The process's forwarder on this socket: started on first use, kept for the life of the
// process (one agent session follows another on it), its allowed ports replaced on later calls.
Result<void> serve(const std::string& socket_path, std::vector<landlock::PortRange> allowed);

}  // namespace egress_forwarder
