// zelvor-landlock: what runs inside the agent's sandbox just before the agent. It takes the
// sandbox's Landlock rules, then replaces itself with the agent, which inherits them for good:
//
//   zelvor-landlock [--scope SCOPES] [--tcp-connect PORTS] [--forward SOCKET] -- PROGRAM [ARGUMENT...]
//
// --scope keeps it inside its own Landlock domain (the list of landlock::format_scopes,
// "abstract-unix-socket,signal"): no connection to an abstract Unix socket and no signal to a
// process outside the sandbox. --tcp-connect restricts its own outgoing TCP connections to
// PORTS with Landlock (the list of landlock::format_ports, "1-5431,5433-65535"; empty for none)
// and closes the stream protocols Landlock does not judge (stream_filter.h). --forward starts
// the forwarder's inside half, which reaches the host's half at SOCKET (forward_inside.h), for
// an agent in a network namespace of its own; it starts before the rules are taken, so it
// stays outside the agent's domain. At least one is given. When a part cannot be taken the
// agent is not started: the reason goes to standard error, which is the agent's terminal, and
// the exit status is 126 (127 when the program cannot be run).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forward_inside.h"
#include "landlock.h"
#include "stream_filter.h"

namespace {

constexpr int USAGE = 2;
constexpr int NOT_RESTRICTED = 126;
constexpr int NOT_STARTED = 127;
constexpr const char* USAGE_TEXT =
    "usage: zelvor-landlock [--scope SCOPES] [--tcp-connect PORTS] [--forward SOCKET] -- PROGRAM [ARGUMENT...]";

int refuse(int status, const std::string& why) {
  std::fprintf(stderr, "zelvor-landlock: %s\r\n", why.c_str());
  return status;
}

struct Options {
  std::optional<std::string> scopes;
  std::optional<std::string> ports;
  std::optional<std::string> socket;
  int program_at = 0;  // the index of PROGRAM in argv; 0 when the arguments are not of the form
};

Options read_options(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at + 1 < argc && std::string_view(argv[at]) != "--"; at += 2) {
    const std::string_view name = argv[at];
    std::optional<std::string>* slot = name == "--scope"         ? &options.scopes
                                       : name == "--tcp-connect" ? &options.ports
                                       : name == "--forward"     ? &options.socket
                                                                 : nullptr;
    if (slot == nullptr || *slot) return {};  // an unknown option, or one given twice
    *slot = argv[at + 1];
  }
  const bool some = options.scopes || options.ports || options.socket;
  if (!some || at + 1 >= argc || std::string_view(argv[at]) != "--") return {};
  options.program_at = at + 1;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  if (options.program_at == 0) return refuse(USAGE, USAGE_TEXT);
  landlock::Restriction restriction;
  if (options.scopes) {
    const auto scopes = landlock::parse_scopes(*options.scopes);
    if (!scopes) return refuse(USAGE, "not a list of scopes: " + *options.scopes);
    restriction.scopes = *scopes;
  }
  if (options.ports) {
    restriction.tcp_connect = landlock::parse_ports(*options.ports);
    if (!restriction.tcp_connect) return refuse(USAGE, "not a port list: " + *options.ports);
  }
  // The forwarder's half starts first: it is the helper's own code, and it listens, which
  // the agent's restriction need not allow.
  if (options.socket) {
    if (auto started = forward_inside::start(*options.socket); !started) {
      return refuse(NOT_RESTRICTED, "local ports cannot be forwarded, the agent was not started: " + started.error());
    }
  }
  if (restriction.tcp_connect || restriction.scopes.any()) {
    if (auto restricted = landlock::restrict_self(restriction); !restricted) {
      return refuse(NOT_RESTRICTED, "Landlock rules not applied, the agent was not started: " + restricted.error());
    }
  }
  if (restriction.tcp_connect) {
    if (auto filtered = stream_filter::refuse_untested_streams(); !filtered) {
      return refuse(NOT_RESTRICTED, "network rules not applied, the agent was not started: " + filtered.error());
    }
  }
  execv(argv[options.program_at], argv + options.program_at);
  return refuse(NOT_STARTED, std::string(argv[options.program_at]) + ": " + std::strerror(errno));
}
