#pragma once
// The administrator's egress rules for the agent sandbox: the machine configuration's
// "egressRules" (an array of rules) and "egressDefault" (a text), read into the rules that
// concern the local machine, decided per port, and compiled into the network lines of the
// sandbox profile. The sandbox's rule language names local addresses only, so rules for any
// other host are left to the default. Pure: bad input drops rules, never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace egress {

using json = nlohmann::json;

// At most this many rules are read; later items are ignored.
inline constexpr size_t MAX_RULES = 512;

enum class Action { Allow, Alert, Block };

// One accepted rule.
struct Entry {
  size_t index = 0;  // its position in egressRules
  Action action = Action::Allow;
  bool allow = true;  // every action but block lets the traffic through
  std::string host;   // the serialized host ("localhost", "127.0.0.1", "[::1]", "example.com")
  bool wildcard = false;
  std::optional<std::vector<uint16_t>> ports;  // ascending, no repeats; absent: any port
  bool qualified = false;                      // has a method, path or binary, which the sandbox cannot test
  bool operator==(const Entry&) const = default;
};

enum class Decision { Allow, Deny };

// The two keys of the machine configuration, each absent when missing or null.
struct Keys {
  std::optional<json> rules;
  std::optional<json> fallback;  // egressDefault
  bool any() const { return rules.has_value() || fallback.has_value(); }
};

// The keys of the machine configuration file's text; none when there is no text or it is
// not a JSON object.
Keys keys_of(const std::optional<std::string>& machine_config);

// Every accepted rule, in rule order (the first MAX_RULES items only).
std::vector<Entry> entries(const json* rules);

// Whether a rule's host is exactly "localhost", "127.0.0.1" or "[::1]" and no wildcard: the
// rules of the local machine, the only ones the sandbox's rule language can name.
bool is_local(const Entry& entry);

// The accepted rules of the local machine, in rule order.
std::vector<Entry> local_entries(const json* rules);

// Whether egressDefault blocks: only the exact text "block" does.
bool default_blocks(const json* fallback);

// The outcome for `port`, or for any port when none is given: the first applicable local
// entry that is not qualified decides; allow when none does. Without a port only entries
// without a port list apply.
Decision decide(std::span<const Entry> local, std::optional<uint16_t> port);

// Every port that some local entry names, qualified ones included, ascending, once each.
std::vector<uint16_t> named_ports(std::span<const Entry> local);

// The network lines of the sandbox profile, each ended by a line feed.
std::string seatbelt_egress(const json* rules, const json* fallback);

// The host reading of a rule: trimmed, lower case, one trailing "." dropped, a leading "*."
// marking a wildcard, then parsed as the host of an http URL. Nothing when it is not a host.
struct RuleHost {
  std::string host;
  bool wildcard = false;
};
std::optional<RuleHost> read_host(std::string_view value);

}  // namespace egress
