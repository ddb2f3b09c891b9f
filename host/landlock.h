#pragma once
// The kernel's Landlock network rules: the ABI this kernel offers, and a process restricting
// its own outgoing TCP connections to a set of ports, for itself and everything it starts.
// Landlock sees a connection's port, never its address: a port is allowed or refused for
// every host alike.
//
// The agent sandbox's helper (helpers/landlock_exec.cpp) applies the restriction and then
// runs the agent; the host only asks for the ABI and writes the helper's port list. This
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

// The Landlock ABI version of the running kernel; 0 when it offers none or has it disabled.
int abi();

// Ports first to last, both included, 1 ≤ first ≤ last ≤ 65535.
struct PortRange {
  uint16_t first = 0;
  uint16_t last = 0;
  bool operator==(const PortRange&) const = default;
};

// From now on this process, and every program it starts, may open TCP connections only to
// the given ports (none: no TCP connection at all). It cannot be undone. Sets no_new_privs,
// which Landlock requires of a process without CAP_SYS_ADMIN.
Result<void> restrict_tcp_connect(std::span<const PortRange> allowed);

// The helper's argument form of a port set: ranges in ascending order, "a-b" or "a" each,
// joined by ","; the empty text for no port.
std::string format_ports(std::span<const PortRange> ranges);

// The reverse of format_ports; nothing unless the text is exactly that form (ascending,
// disjoint ranges of ports 1 to 65535, decimal digits without signs or leading zeros).
std::optional<std::vector<PortRange>> parse_ports(std::string_view text);

}  // namespace landlock
