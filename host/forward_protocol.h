#pragma once
// What the agent sandbox's two forwarder halves say to each other over one Unix socket
// (SOCK_SEQPACKET, one message a datagram), when the agent runs in a network namespace of its
// own and reaches this machine's local ports only through the host.
//
// The half inside the sandbox (helpers/forward_inside.cpp) listens, in the agent's network
// namespace, on the ports the host mirrors, and hands every connection it accepts to the host
// with the port it was made to; the host (egress_forwarder) connects to that port of its own
// loopback address, when the egress rules allow it, and carries the bytes both ways.
//
//   inside → host   "ports"                 which ports to listen on now
//   host → inside   "ports " PORTS          landlock::format_ports of those ports (may be empty)
//   inside → host   "connect 4 " PORT       with the accepted connection's descriptor attached
//   inside → host   "connect 6 " PORT       the same for one made to [::1]
//
// The host never trusts the inside half: it checks every port against the rules itself.
// This module depends on nothing of the host but the port list, so the helper stays small.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "landlock.h"
#include "result.h"
#include "unique_fd.h"

namespace forward_protocol {

// No message is longer: a reply of MAX_MIRRORED single ports takes at most 24 KB.
inline constexpr size_t MAX_MESSAGE = 64 * 1024;
// The most ports the inside half listens on at once; more listeners than this would cost the
// sandbox descriptors for ports nobody uses.
inline constexpr size_t MAX_MIRRORED = 4096;

enum class Family { V4, V6 };

struct Connect {
  Family family = Family::V4;
  uint16_t port = 0;
  bool operator==(const Connect&) const = default;
};

// The socket address of the family's loopback address (127.0.0.1 or [::1]) at the port, which
// both halves listen or connect on; its size.
socklen_t loopback_address(Family family, uint16_t port, sockaddr_storage& address);

std::string ports_request();
bool is_ports_request(std::string_view message);

std::string ports_reply(std::span<const landlock::PortRange> ports);
// The ports of a reply; nothing unless it is exactly the reply's form.
std::optional<std::vector<landlock::PortRange>> parse_ports_reply(std::string_view message);

std::string connect_message(const Connect& connect);
// The family and port of a connect message; nothing unless it is exactly that form.
std::optional<Connect> parse_connect(std::string_view message);

// A socket of the forwarder's kind (Unix, sequenced packets, close-on-exec) and the address of
// `path` for binding or connecting it. Failure: "<path>: the path is too long for a socket", or
// the system's error text.
struct UnixSocket {
  UniqueFd fd;
  sockaddr_un address{};
};
Result<UnixSocket> unix_socket(const std::string& path);

// Sends one message, with one descriptor attached when `fd` is not negative.
Result<void> send(int socket, std::string_view message, int fd = -1);

// One message received, and the descriptor attached to it (close-on-exec; none when none came).
struct Received {
  std::string message;
  UniqueFd fd;
};

// Waits for the next message; nothing when the other side has gone. A message that came with
// more than one descriptor keeps the first; the rest are closed.
Result<std::optional<Received>> receive(int socket);

}  // namespace forward_protocol
