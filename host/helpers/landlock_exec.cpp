// zelvor-landlock: what runs inside the agent's sandbox just before the agent. It restricts its
// own outgoing TCP connections to the listed ports with Landlock, then replaces itself with
// the agent, which inherits the restriction for good:
//
//   zelvor-landlock --tcp-connect PORTS -- PROGRAM [ARGUMENT...]
//
// PORTS is the list of landlock::format_ports ("1-5431,5433-65535"; empty for none). When the
// restriction cannot be applied the agent is not started: the reason goes to standard error,
// which is the agent's terminal, and the exit status is 126 (127 when the program cannot be run).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "landlock.h"

namespace {

constexpr int USAGE = 2;
constexpr int NOT_RESTRICTED = 126;
constexpr int NOT_STARTED = 127;

int refuse(int status, const std::string& why) {
  std::fprintf(stderr, "zelvor-landlock: %s\r\n", why.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int PROGRAM_AT = 4;
  if (argc <= PROGRAM_AT || std::string_view(argv[1]) != "--tcp-connect" || std::string_view(argv[3]) != "--") {
    return refuse(USAGE, "usage: zelvor-landlock --tcp-connect PORTS -- PROGRAM [ARGUMENT...]");
  }
  const auto ports = landlock::parse_ports(argv[2]);
  if (!ports) return refuse(USAGE, std::string("not a port list: ") + argv[2]);
  if (auto restricted = landlock::restrict_tcp_connect(*ports); !restricted) {
    return refuse(NOT_RESTRICTED, "network rules not applied, the agent was not started: " + restricted.error());
  }
  execv(argv[PROGRAM_AT], argv + PROGRAM_AT);
  return refuse(NOT_STARTED, std::string(argv[PROGRAM_AT]) + ": " + std::strerror(errno));
}
