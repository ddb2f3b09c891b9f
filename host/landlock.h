#pragma once
// The kernel's Landlock rules that the agent sandbox uses: the ABI this kernel offers, and a
// process restricting itself, and everything it starts, in two ways.
//
// - Its outgoing TCP connections, to a set of ports (ABI 4). Landlock sees a connection's
//   port, never its address: a port is allowed or refused for every host alike.
// - Its scopes (ABI 6): it can no longer connect to an abstract Unix socket that a process
//   outside its Landlock domain made (an X server listens on one, as may a session bus), nor
//   send a signal to a process outside the domain. The processes it starts are inside the
//   domain, so they still reach each other; the kernel's own signals (the terminal's ^C, a
//   child's end) are not judged.
//
// The agent sandbox's helper (helpers/landlock_exec.cpp) applies the restriction and then
// runs the agent; the host only asks for the ABI and writes the helper's arguments. This
// module depends on nothing else of the host, so the helper stays small.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace landlock {

// The first ABI with TCP port rules (Linux 6.7).
inline constexpr int NETWORK_ABI = 4;
// The first ABI with scopes: abstract Unix sockets and signals (Linux 6.12).
inline constexpr int SCOPE_ABI = 6;

// The Landlock ABI version of the running kernel; 0 when it offers none or has it disabled.
int abi();

// Ports first to last, both included, 1 ≤ first ≤ last ≤ 65535.
struct PortRange {
  uint16_t first = 0;
  uint16_t last = 0;
  bool operator==(const PortRange&) const = default;
};

// The scopes a process keeps itself inside.
struct Scopes {
  bool abstract_unix_socket = false;  // no connection to an abstract Unix socket made outside
  bool signal = false;                // no signal to a process outside
  bool any() const { return abstract_unix_socket || signal; }
  bool operator==(const Scopes&) const = default;
};

struct Restriction {
  // The ports it may open TCP connections to (none: no TCP connection at all); absent, TCP
  // connections are not judged.
  std::optional<std::vector<PortRange>> tcp_connect;
  Scopes scopes;
};

// From now on this process, and every program it starts, keeps to the restriction, which must
// judge something. It cannot be undone. Sets no_new_privs, which Landlock requires of a
// process without CAP_SYS_ADMIN. Only the calling thread is restricted: call it before any
// other thread exists.
Result<void> restrict_self(const Restriction& restriction);

// The helper's argument form of a port set: ranges in ascending order, "a-b" or "a" each,
// joined by ","; the empty text for no port.
std::string format_ports(std::span<const PortRange> ranges);

// The reverse of format_ports; nothing unless the text is exactly that form (ascending,
// disjoint ranges of ports 1 to 65535, decimal digits without signs or leading zeros).
std::optional<std::vector<PortRange>> parse_ports(std::string_view text);

// The helper's argument form of a set of scopes: the names "abstract-unix-socket" and
// "signal" of those set, in this order, joined by ","; the empty text for none.
std::string format_scopes(const Scopes& scopes);

// The reverse of format_scopes for at least one scope; nothing for any other text.
std::optional<Scopes> parse_scopes(std::string_view text);

}  // namespace landlock
