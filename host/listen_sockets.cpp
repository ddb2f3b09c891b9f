#include "listen_sockets.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <re2/re2.h>

#include "unicode_regex.h"
#include "utf8.h"

namespace listen_sockets {

namespace {

// Each pattern is compiled once, on first use, and shared by every caller and thread.
#define SOCKET_PATTERN(fn, text)                             \
  const RE2& fn() {                                          \
    static const RE2 compiled(unicode_regex::pattern(text)); \
    return compiled;                                         \
  }

// RE2's \b is the ASCII word boundary: "TCP" must stand as a word of its own.
SOCKET_PATTERN(re_lsof, R"re(^(\S+)\s+(\d+)\s.*\bTCP\s+(\S+)\s+\(LISTEN\)\s*$)re")
SOCKET_PATTERN(re_ps, R"re(^\s*(\d+)\s+(.+?)\s*$)re")
SOCKET_PATTERN(re_ss, R"re(^LISTEN\s+\d+\s+\d+\s+(\S+)\s+\S+(?:\s+(.*))?$)re")
// The first process of the column: users:(("name",pid=N,...)); a backslash escapes inside the name.
SOCKET_PATTERN(re_ss_process, R"re(users:\(\("((?:[^"\\]|\\.)*)",pid=([0-9]+))re")
SOCKET_PATTERN(re_kernel_address, R"re(^([0-9A-Fa-f]{8}|[0-9A-Fa-f]{32}):([0-9A-Fa-f]{4})$)re")
SOCKET_PATTERN(re_netstat_remote, R"re(^(0\.0\.0\.0|\[::\]):0$)re")
SOCKET_PATTERN(re_tasklist, R"re(^"([^"]*)","(\d+)")re")

#undef SOCKET_PATTERN

const std::vector<std::string> LSOF_ARGS = {"+c", "0", "-iTCP", "-sTCP:LISTEN", "-nP"};
const std::vector<std::string> PS_ARGS = {"-A", "-o", "pid=,comm="};
const std::vector<std::string> SS_ARGS = {"-ltnp"};
const std::vector<std::string> NETSTAT_ARGS = {"-ano"};
const std::vector<std::string> TASKLIST_ARGS = {"/FO", "CSV", "/NH"};

// The kernel's column value of a socket in the listen state.
constexpr std::string_view TCP_LISTEN = "0A";

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+"? digits, as a port: 1–65535 (an unsigned 32-bit value first, so "+00080" is 80).
std::optional<uint16_t> port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, is_ascii_digit)) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// A zone "lo" followed only by digits names the loopback interface ("fe80::1%lo0").
bool is_loopback_zone(std::string_view zone) {
  if (!zone.starts_with("lo")) return false;
  zone.remove_prefix(2);
  return std::ranges::all_of(zone, is_ascii_digit);
}

bool is_loopback_host(std::string host) {
  if (const size_t percent = host.find('%'); percent != std::string::npos) {
    if (is_loopback_zone(std::string_view(host).substr(percent + 1))) return true;
    host.resize(percent);
  }
  if (host.starts_with("::ffff:")) host.erase(0, 7);
  return host.starts_with("127.") || host == "localhost" || host == "::1";
}

// Decodes the kernel table's address: 32-bit words of hex in host (little-endian) order.
std::vector<uint8_t> kernel_address_bytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t word = 0; word + 8 <= hex.size(); word += 8) {
    uint8_t in_order[4];
    for (size_t i = 0; i < 4; ++i) {
      in_order[i] = static_cast<uint8_t>(hex_value(hex[word + 2 * i]) * 16 + hex_value(hex[word + 2 * i + 1]));
    }
    for (int i = 3; i >= 0; --i) bytes.push_back(in_order[i]);
  }
  return bytes;
}

bool is_loopback_bytes(const std::vector<uint8_t>& b) {
  if (b.size() == 4) return b[0] == 127;
  const bool zero_prefix = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; });
  if (zero_prefix && b[10] == 0 && b[11] == 0 &&
      std::all_of(b.begin() + 12, b.end() - 1, [](uint8_t x) { return x == 0; }) && b[15] == 1) {
    return true;  // ::1
  }
  return zero_prefix && b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;  // ::ffff:127.x.x.x
}

std::string key_of(const Listener& l) {
  return l.name + "|" + std::to_string(l.port) + "|" + std::string(exposure_text(l.exposure));
}

// Adds the later source's listeners to the earlier source's, leaving out a socket the earlier
// one already shows (the same port and exposure): `ss` repeats what `lsof` found, and names
// fewer processes when the host does not run as their user.
void merge(std::optional<std::vector<Listener>>& into, std::optional<std::vector<Listener>> later) {
  if (!later) return;
  if (!into) {
    into = std::move(later);
    return;
  }
  std::set<std::pair<uint16_t, Exposure>> known;
  for (const Listener& l : *into) known.emplace(l.port, l.exposure);
  for (Listener& l : *later) {
    if (!known.contains({l.port, l.exposure})) into->push_back(std::move(l));
  }
}

void fill_names(std::vector<Listener>& listeners, const Procs& procs) {
  for (Listener& l : listeners) {
    if (!l.pid) continue;
    if (const std::string* name = procs.name_of(*l.pid)) l.name = *name;
  }
}

std::vector<Listener> without_repeats(std::vector<Listener> listeners) {
  std::set<std::string> seen;
  std::vector<Listener> out;
  for (Listener& l : listeners) {
    if (seen.insert(key_of(l)).second) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

std::string_view exposure_text(Exposure exposure) { return exposure == Exposure::Loopback ? "loopback" : "network"; }

std::string norm_name(std::string_view raw) {
  std::string unescaped;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x' && hex_value(raw[i + 2]) >= 0 &&
        hex_value(raw[i + 3]) >= 0) {
      const unsigned code = static_cast<unsigned>(hex_value(raw[i + 2]) * 16 + hex_value(raw[i + 3]));
      if (code < 0x80) {
        unescaped += static_cast<char>(code);
      } else {  // U+0080 to U+00FF in UTF-8
        unescaped += static_cast<char>(0xC0 | (code >> 6));
        unescaped += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 3;
    } else {
      unescaped += raw[i];
    }
  }
  std::string name = utf8::trim(unescaped);
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() >= 4 && utf8::lower(std::string_view(name).substr(name.size() - 4)) == ".exe") {
    name.resize(name.size() - 4);
  }
  return utf8::lower(name);
}

std::optional<Listener> rec(std::optional<std::string> pid, std::string_view raw_name, std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint16_t> port = port_of(address.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  const bool loopback = is_loopback_host(utf8::lower(host));
  return Listener{norm_name(raw_name), std::move(pid), loopback ? Exposure::Loopback : Exposure::Network, *port};
}

std::vector<Listener> parse_lsof(std::string_view output) {
  std::vector<Listener> out;
  for (std::string_view line : lines(output)) {
    std::string name, pid, address;
    if (!RE2::FullMatch(line, re_lsof(), &name, &pid, &address)) continue;
    if (auto l = rec(pid, name, address)) out.push_back(std::move(*l));
  }
  return out;
}

std::vector<Listener> parse_ss(std::string_view output) {
  std::vector<Listener> out;
  for (std::string_view line : lines(output)) {
    std::string address, rest;
    if (!RE2::FullMatch(line, re_ss(), &address, &rest)) continue;
    std::string name;
    std::optional<std::string> pid;
    if (std::string number; RE2::PartialMatch(rest, re_ss_process(), &name, &number)) pid = number;
    if (auto l = rec(pid, name, address)) out.push_back(std::move(*l));
  }
  return out;
}

std::optional<std::vector<Listener>> kernel_listeners(const machine::FileReader& read_file) {
  const file_reader::ReadResult v4 = read_file("/proc/net/tcp", file_reader::KERNEL_TABLE_CAP);
  const file_reader::ReadResult v6 = read_file("/proc/net/tcp6", file_reader::KERNEL_TABLE_CAP);
  if (!v4 && !v6) return std::nullopt;
  std::vector<Listener> out = parse_proc_net_tcp(v4.value_or(""));
  std::ranges::move(parse_proc_net_tcp(v6.value_or("")), std::back_inserter(out));
  return out;
}

std::vector<Listener> parse_proc_net_tcp(std::string_view table) {
  std::vector<Listener> out;
  for (std::string_view line : lines(table)) {
    const auto cols = columns(line);
    if (cols.size() <= 3 || cols[3] != TCP_LISTEN) continue;
    std::string address, port_hex;
    if (!RE2::FullMatch(cols[1], re_kernel_address(), &address, &port_hex)) continue;
    unsigned port = 0;
    std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16);
    if (port == 0) continue;
    const bool loopback = is_loopback_bytes(kernel_address_bytes(address));
    out.push_back({"", std::nullopt, loopback ? Exposure::Loopback : Exposure::Network, static_cast<uint16_t>(port)});
  }
  return out;
}

std::vector<Listener> parse_netstat(std::string_view output) {
  std::vector<Listener> out;
  for (std::string_view line : lines(output)) {
    const auto cols = columns(line);
    if (cols.size() <= 4 || cols[0] != "TCP" || !RE2::FullMatch(cols[2], re_netstat_remote())) continue;
    if (auto l = rec(std::string(cols.back()), "", cols[1])) out.push_back(std::move(*l));
  }
  return out;
}

const std::string* Procs::name_of(const std::string& pid) const {
  const auto found = by_pid.find(pid);
  return found == by_pid.end() ? nullptr : &found->second;
}

Procs parse_ps(std::string_view output) {
  Procs procs;
  std::set<std::string> listed;
  for (std::string_view line : lines(output)) {
    std::string pid, raw;
    if (!RE2::FullMatch(line, re_ps(), &pid, &raw)) continue;
    std::string name = norm_name(raw);
    if (name.empty()) continue;
    procs.by_pid[pid] = name;
    if (listed.insert(name).second) procs.names.push_back(std::move(name));
  }
  return procs;
}

Procs parse_tasklist(std::string_view output) {
  Procs procs;
  std::vector<std::string> pid_order;
  for (std::string_view line : lines(output)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string image, pid;
    if (!RE2::PartialMatch(line, re_tasklist(), &image, &pid)) continue;
    std::string name = norm_name(image);
    if (name.empty()) continue;
    if (!procs.by_pid.contains(pid)) pid_order.push_back(pid);
    procs.by_pid[pid] = std::move(name);
  }
  // The names in the order each pid first appeared, a later line of a pid having renamed it.
  std::set<std::string> listed;
  for (const std::string& pid : pid_order) {
    const std::string& name = procs.by_pid[pid];
    if (listed.insert(name).second) procs.names.push_back(name);
  }
  return procs;
}

Sockets probe_sockets(const machine::CommandRunner& run, const std::string& os, const machine::FileReader& read_file) {
  std::optional<std::vector<Listener>> listeners;
  std::optional<Procs> procs;
  if (os == "win32") {
    if (auto out = run("netstat", NETSTAT_ARGS, PROGRAM_TIMEOUT)) listeners = parse_netstat(*out);
    if (auto out = run("tasklist", TASKLIST_ARGS, PROGRAM_TIMEOUT)) procs = parse_tasklist(*out);
  } else {
    if (auto out = run("lsof", LSOF_ARGS, PROGRAM_TIMEOUT)) listeners = parse_lsof(*out);
    if (os == "linux") {
      // `lsof` shows only the host's own user's sockets unless the host runs as root; `ss`
      // lists every socket, and the kernel's tables stand in when `ss` cannot run.
      auto out = run("ss", SS_ARGS, PROGRAM_TIMEOUT);
      merge(listeners, out ? std::optional(parse_ss(*out)) : kernel_listeners(read_file));
    }
    if (auto out = run("ps", PS_ARGS, PROGRAM_TIMEOUT)) procs = parse_ps(*out);
  }
  Sockets sockets;
  if (listeners) {
    if (procs) fill_names(*listeners, *procs);
    sockets.listeners = without_repeats(std::move(*listeners));
  }
  if (procs) sockets.procs = std::move(procs->names);
  return sockets;
}

}  // namespace listen_sockets
