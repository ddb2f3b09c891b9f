#pragma once
// Which TCP ports are listened on, by which process, and whether only from this machine
// (loopback) or from the network; and which processes run. Gathered from the system's own
// programs through a command runner and parsed from their text: `lsof` and `ps` everywhere but
// Windows, on Linux also `ss` (or the kernel's socket tables when `ss` cannot run), so that a
// runtime running as a system service under another user is seen; `netstat` and `tasklist` on
// Windows. Writes nothing and never fails: a source that cannot be run or read is absent.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"

namespace listen_sockets {

enum class Exposure { Loopback, Network };

// One listening TCP socket.
struct Listener {
  std::string name;                // normalised process name (norm_name); may be empty
  std::optional<std::string> pid;  // as the source printed it
  Exposure exposure = Exposure::Network;
  uint16_t port = 0;  // 1–65535
  bool operator==(const Listener&) const = default;
};

struct Sockets {
  std::optional<std::vector<Listener>> listeners;  // absent when no socket source gave output
  std::optional<std::vector<std::string>> procs;   // process names; absent when the list failed
};

// The time-out of every program the probe runs.
inline constexpr std::chrono::milliseconds PROGRAM_TIMEOUT{5000};

// Runs the sources for the operating system ("linux", "darwin", "win32"; any other name is
// treated like "darwin") and merges them. `read_file` serves the kernel's socket tables.
Sockets probe_sockets(const machine::CommandRunner& run, const std::string& os, const machine::FileReader& read_file);

// The listening sockets of the kernel's TCP tables ("/proc/net/tcp", then "/proc/net/tcp6"),
// read with `read_file` under their cap; nothing when neither table could be read. Linux's
// fallback when `ss` cannot run, and what the sandbox's forwarder mirrors.
std::optional<std::vector<Listener>> kernel_listeners(const machine::FileReader& read_file);

// A listener from an address as the sources print it ("127.0.0.1:11434", "[::1]:631",
// "*:8080", "[fe80::1%lo0]:5000"); nothing when it has no usable port.
std::optional<Listener> rec(std::optional<std::string> pid, std::string_view raw_name, std::string_view address);

// A process name as the sources print it, made comparable: `lsof`'s "\xHH" escapes undone,
// white space trimmed, the directories and a ".exe" dropped, lower-cased
// ("/Applications/LM Studio.app/Contents/MacOS/LM Studio" → "lm studio").
std::string norm_name(std::string_view raw);

// The parsers of each source's output, one listener or process per matching line; lines that
// do not match are skipped.
std::vector<Listener> parse_lsof(std::string_view output);
std::vector<Listener> parse_ss(std::string_view output);
std::vector<Listener> parse_proc_net_tcp(std::string_view table);
std::vector<Listener> parse_netstat(std::string_view output);

// The process list: names in order of first appearance without repeats, and pid → name (a
// later line of the same pid wins).
struct Procs {
  std::vector<std::string> names;
  std::map<std::string, std::string> by_pid;
  const std::string* name_of(const std::string& pid) const;
};
Procs parse_ps(std::string_view output);
Procs parse_tasklist(std::string_view output);

// "loopback" or "network".
std::string_view exposure_text(Exposure exposure);

}  // namespace listen_sockets
