#pragma once
// How the agent is started when the user configuration asks for isolation.
//
// The sandbox profile names what the agent may not do: write under the system's, the
// applications' and the boot configuration's places and the host's own directory, and reach
// local ports the administrator's egress rules close. It is written to the per-user
// configuration directory before every isolated start, in the sandbox language of the
// product's other platforms.
//
// On this system the agent starts under bubblewrap: every place the agent may not write is
// bound read-only into its mount namespace (the per-user configuration directory too, so the
// agent cannot change its own guard's configuration, kill file or pins). The egress rules are
// kept with Landlock: a small helper of ours (zelvor-landlock) restricts its own TCP
// connections, then becomes the agent. Landlock judges ports, not addresses, so what it
// cannot keep of the rules is said once on the agent's terminal.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "child_process.h"
#include "egress.h"
#include "landlock.h"
#include "result.h"

namespace agent_sandbox {

// The profile's file in the per-user configuration directory.
inline constexpr const char* PROFILE_FILE = "agent-sandbox.sb";
// bubblewrap, by the path its Debian package installs it to.
inline constexpr const char* BWRAP = "/usr/bin/bwrap";
// The helper's file name, beside the host's own executable.
inline constexpr const char* LANDLOCK_HELPER = "zelvor-landlock";

struct Launch {
  std::string program;            // absolute path
  std::vector<std::string> args;  // before the agent's own arguments
  // A yellow line for the user's terminal when the sandbox keeps less than was asked.
  std::optional<std::string> notice;
};

// The profile text: the write denials (the host directory last), then the egress lines of
// the machine configuration's keys; no egress lines when it names neither key.
std::string profile_text(const std::string& host_dir, const egress::Keys& machine);

// What a connection filter that sees TCP ports but not addresses makes of the local rules.
struct PortPlan {
  std::vector<landlock::PortRange> allowed;  // the ports TCP connections may go to
  bool restricts = false;       // some port is refused
  bool wider = false;           // a port refused for localhost is refused for other hosts too
  bool remote_open = false;     // the default blocks, yet other hosts stay reachable on `allowed`
  bool default_blocks = false;  // the default blocks; traffic other than TCP stays open
};
PortPlan port_plan(std::span<const egress::Entry> local, bool default_blocks);

// The line the terminal shows about what the sandbox cannot keep of the egress rules on a
// kernel of this Landlock ABI; nothing when it keeps them all.
std::optional<std::string> limits_notice(const PortPlan& plan, int landlock_abi);

// The sandbox's view of the machine.
struct System {
  std::string config_dir;
  std::string legacy_config_dir;
  std::string host_dir;
  // Places of the system the agent may not write; those that exist are bound read-only.
  std::vector<std::string> system_places;
  std::string bwrap = BWRAP;
  std::string helper;         // zelvor-landlock
  std::string probe_program;  // a program that does nothing, started once in the sandbox first
  std::function<std::optional<std::string>()> machine_config;  // the machine file's trusted text
  std::function<int()> landlock_abi;
  std::function<Result<child_process::Finished>(const child_process::Request&)> run;
};

// The places of the system that stand for the profile's: the operating system (/usr, and
// /lib* where they are not links into it), boot files (/boot), applications (/opt), then the
// profile's own that exist here (/bin, /sbin, /etc, …).
std::vector<std::string> system_places();

// The real machine: the user's directories, the machine configuration under its trust rule,
// the helper beside the running executable.
System real_system();

// Writes the profile, then plans the agent's start inside the sandbox and tries the sandbox
// once with a program that does nothing. An error (to be shown in red, the agent not
// started) when the profile cannot be written or the sandbox cannot start.
Result<Launch> prepare(const std::string& tool_path, const System& system);

}  // namespace agent_sandbox
