#include "landlock.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace landlock {
namespace {

// The kernel's Landlock interface as its documentation fixes it (include/uapi/linux/landlock.h,
// Documentation/userspace-api/landlock.rst). Debian 12's headers stop at ABI 2, before the
// network rules, so the parts used here are written out. The attribute structures may grow
// with later ABIs; the kernel accepts a shorter one, so this one stops at the scope member,
// and an older kernel accepts this one as long as the members it does not know are zero.
constexpr uint32_t CREATE_RULESET_VERSION = 1U << 0;
constexpr int RULE_NET_PORT = 2;                          // ABI 4
constexpr uint64_t ACCESS_NET_CONNECT_TCP = 1U << 1;      // ABI 4
constexpr uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1U << 0;  // ABI 6
constexpr uint64_t SCOPE_SIGNAL = 1U << 1;                // ABI 6
constexpr const char* ABSTRACT_UNIX_SOCKET_NAME = "abstract-unix-socket";
constexpr const char* SIGNAL_NAME = "signal";

struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // ABI 4
  uint64_t scoped;              // ABI 6
};

struct NetPortAttr {
  uint64_t allowed_access;
  uint64_t port;  // in host byte order
};

long create_ruleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

Result<void> os_failure(const char* step) { return fail(std::string(step) + ": " + os_error_text(errno)); }

// A port number of the helper's list: decimal digits, no sign, no leading zero, 1 to 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
  constexpr size_t MAX_DIGITS = 5;
  if (text.empty() || text.size() > MAX_DIGITS || text[0] == '0') return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > UINT16_MAX) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

int abi() {
  const long version = create_ruleset(nullptr, 0, CREATE_RULESET_VERSION);
  return version > 0 ? static_cast<int>(version) : 0;
}

Result<void> restrict_self(const Restriction& restriction) {
  const RulesetAttr attr{
      .handled_access_fs = 0,
      .handled_access_net = restriction.tcp_connect ? ACCESS_NET_CONNECT_TCP : 0,
      .scoped = (restriction.scopes.abstract_unix_socket ? SCOPE_ABSTRACT_UNIX_SOCKET : 0) |
                (restriction.scopes.signal ? SCOPE_SIGNAL : 0),
  };
  const UniqueFd ruleset(static_cast<int>(create_ruleset(&attr, sizeof attr, 0)));
  if (!ruleset) return os_failure("landlock_create_ruleset");
  const std::vector<PortRange> no_ports;
  for (const auto& range : restriction.tcp_connect ? *restriction.tcp_connect : no_ports) {
    for (uint32_t port = range.first; port <= range.last; ++port) {
      const NetPortAttr rule{.allowed_access = ACCESS_NET_CONNECT_TCP, .port = port};
      if (syscall(SYS_landlock_add_rule, ruleset.get(), RULE_NET_PORT, &rule, 0) != 0) {
        return os_failure("landlock_add_rule");
      }
    }
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return os_failure("no_new_privs");
  if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return os_failure("landlock_restrict_self");
  return {};
}

std::string format_ports(std::span<const PortRange> ranges) {
  std::string out;
  for (const auto& range : ranges) {
    if (!out.empty()) out += ',';
    out += std::to_string(range.first);
    if (range.last != range.first) out += "-" + std::to_string(range.last);
  }
  return out;
}

std::optional<std::vector<PortRange>> parse_ports(std::string_view text) {
  std::vector<PortRange> ranges;
  if (text.empty()) return ranges;
  uint32_t next_free = 1;  // the lowest port a following range may begin with
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const size_t dash = item.find('-');
    const auto first = parse_port(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_port(item.substr(dash + 1));
    if (!first || !last || *first < next_free) return std::nullopt;
    if (dash != std::string_view::npos && *last <= *first) return std::nullopt;  // "a-a" is written "a"
    ranges.push_back({*first, *last});
    next_free = static_cast<uint32_t>(*last) + 1;
    if (comma == std::string_view::npos) return ranges;
    start = comma + 1;
  }
}

std::string format_scopes(const Scopes& scopes) {
  std::string out;
  if (scopes.abstract_unix_socket) out = ABSTRACT_UNIX_SOCKET_NAME;
  if (scopes.signal) out += std::string(out.empty() ? "" : ",") + SIGNAL_NAME;
  return out;
}

std::optional<Scopes> parse_scopes(std::string_view text) {
  for (const Scopes scopes : {Scopes{true, false}, Scopes{false, true}, Scopes{true, true}}) {
    if (text == format_scopes(scopes)) return scopes;
  }
  return std::nullopt;
}

}  // namespace landlock
