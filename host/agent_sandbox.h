#pragma once
// How the agent is started when the user configuration asks for isolation.
//
// The sandbox profile names what the agent may not do: write under the system's, the
// applications' and the boot configuration's places and the host's own directory, and reach
// local ports the administrator's egress rules close, or, when the egress default blocks, any
// host but this machine. It is written to the per-user configuration directory before every
// isolated start, in the sandbox language of the product's other platforms.
//
// On this system the agent starts under bubblewrap, which gives it namespaces of its own and a
// view of the file system in which:
// - the application's own places are hidden: the host's directory, the per-user and the legacy
//   configuration directories, the second pin's directory, the application's data directory
//   (decision log, page storage) and the administrator's directory (managed preferences with
//   their install token) are each an empty directory that cannot be written, so the
//   agent can neither read what they hold (the install token, the console's records) nor plant
//   what the host later reads as trusted. The targets of the symbolic links directly inside
//   them, which the host reads through those names, are hidden too. Only the helper's copy and
//   the forwarder's socket are bound in again, where the agent's start needs them, read-only;
// - the executable's own folder (where an update is staged), the system's places, the kernel's
//   objects (/sys, with the control groups through which the host's processes could be frozen
//   or killed) and the shared MIME database's directories (which the toolkit reads again on the
//   window's thread once one has changed, where a FIFO would hold the window for good) are
//   bound read-only;
// - the desktop session is out of reach: the user's runtime directory (the session bus, the
//   accessibility bus, the keyring's socket, Wayland, audio, the systemd user manager) or, in a
//   session without one, the user's cache directory, where GLib's programs then keep the same
//   (the accessibility bus, whose registry types into every window, and the settings' change
//   marks, which the host maps), the temporary directory (the sockets of the X server, the
//   session manager, tmux and ssh-agent), screen's socket directory and the shared-memory
//   directory are empty directories of its own (a home inside one is bound back), and the
//   variables that name the session bus, the X server, Wayland and the session manager are
//   removed from its environment. Its /dev is its own: its terminal, the common character
//   devices, new terminals of its own, the graphics and virtual-machine devices, but none of the
//   user's other terminals, sound cards, cameras or input devices. The system bus stays.
//
// A place that must be covered and does not exist yet is made (empty) before the start, so the
// agent cannot make it; each ancestor of a covered place that the agent could rename is bound
// onto itself, so a rename of it fails (EBUSY) while its other contents stay writable; a
// covered place is a mount point, which cannot be renamed either. A place reached through a
// symbolic link that the agent could replace cannot be kept, and the sandbox does not start.
//
// Processes: the agent gets a PID namespace of its own with a /proc of its own, so the host and
// the user's other processes are not there to be seen, traced or signalled, and its own SysV
// IPC (X's shared-memory images are out of reach). bubblewrap ties the sandbox to the host
// (--die-with-parent): when the agent ends, bubblewrap's outer process ends, which ends the
// namespace's first process, and with it the kernel ends every process left in the namespace,
// however it detached itself; when the host ends, or the thread that started the agent, the same
// chain runs from the top (so the agent must be started from a thread that lives as long as
// the session should). A kill verdict kills the process group, bubblewrap's outer process with
// it. The agent cannot make user namespaces of its own (--disable-userns), which would widen
// the kernel's surface it reaches.
//
// Landlock, where the kernel offers it, is taken by a helper of ours (zelvor-landlock) that
// becomes the agent: its scopes (Linux 6.12) refuse connections to abstract Unix sockets and
// signals outside the sandbox, on every start, since an X server and a session bus also listen
// on abstract names that a path cannot hide; its network rules (Linux 6.7) keep local port
// rules (see below). What the kernel does not offer is said once on the agent's terminal.
//
// The egress rules are kept in two ways. When the default blocks, the agent gets a network
// namespace of its own, where no host but this machine is reachable (nor any abstract socket
// outside it): the host's forwarder (egress_forwarder) carries its connections to the local
// TCP ports the rules allow. Landlock judges TCP ports, not addresses: where the kernel offers
// its network rules, the helper restricts its own TCP connections to the allowed ports and
// closes MPTCP and io_uring, which Landlock does not judge (helpers/stream_filter.h). What the
// sandbox cannot keep of the rules is said once on the agent's terminal.
//
// What it leaves open, by design: the agent writes its working directory and the rest of the
// home, and what it leaves there (shell start-up files, autostart entries, user services) runs
// later outside the sandbox; it reads what the user can read outside the application's own
// places; it reaches the system bus and the network as the rules say. The sockets of the
// user's key agents and shared SSH connections that lie in the home (~/.gnupg without
// /run/user/<uid>, an SSH ControlPath) stay reachable: one made there after the start cannot be
// kept from an agent that still reads the directory, and Landlock judges no connection to a
// socket by its path.
//
// The helper runs from a copy the host writes from its own executable before every start
// (the host carries the helper's bytes), into the per-user configuration directory, which the
// agent cannot write: the host never runs a helper file that someone could have changed.
#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// The helper's file name.
inline constexpr const char* LANDLOCK_HELPER = "zelvor-landlock";
// The directory of the per-user configuration directory that holds the helper's copy and the
// forwarder's socket.
inline constexpr const char* SANDBOX_DIR = "sandbox";

// The helper's bytes as this executable carries them.
std::string_view helper_image();

struct Launch {
  std::string program;            // absolute path
  std::vector<std::string> args;  // before the agent's own arguments
  // The lines for the user's terminal about what the sandbox keeps and what it does not.
  std::optional<std::string> notice;
};

// The profile text: the write denials (the host directory last), then the egress lines of
// the machine configuration's keys; no egress lines when it names neither key.
std::string profile_text(const std::string& host_dir, const egress::Keys& machine);

// What the sandbox makes of the egress rules.
struct EgressPlan {
  std::vector<landlock::PortRange> allowed;  // the local TCP ports the agent may reach
  bool restricts = false;                    // some local port is refused
  bool own_network = false;                  // the default blocks: no host but this machine is reachable
  // The hosts of rules that name other hosts and ask what the default does not give them
  // (a wildcard as "*.name"), once each, in rule order.
  std::vector<std::string> unkept_hosts;
  // A local rule limited to a method, path or binary asks what its ports' decision does not give.
  bool unkept_qualified = false;
  bool operator==(const EgressPlan&) const = default;
};
EgressPlan egress_plan(const egress::Keys& machine);

// The line the terminal shows about what is and is not enforced of the egress rules on a
// kernel of this Landlock ABI; nothing when there are no rules to keep.
std::optional<std::string> egress_notice(const EgressPlan& plan, int landlock_abi);

// The lines the terminal shows on every sandboxed start: what the sandbox does and leaves open
// (dim), then, on a kernel without Landlock's scopes, what of it is not enforced (yellow).
std::string sandbox_notice(bool own_network, int landlock_abi);

// The mounts that keep places as they are inside the sandbox, in bubblewrap's order.
struct Binds {
  std::vector<std::string> pinned;        // bound onto themselves, writable: they cannot be renamed
  std::vector<std::string> read_only;     // bound read-only
  std::vector<std::string> hidden;        // directories: an empty one in their place, not writable
  std::vector<std::string> hidden_files;  // files: nothing that can be read or written in their place
  bool operator==(const Binds&) const = default;
};

// Whether the agent, whose user the host shares, could add, remove or rename entries of a
// directory (the host's own access, before the sandbox's read-only places are counted).
using Writable = std::function<bool(const std::string& directory)>;

// The binds for the system's places (read-only, those that exist, by their canonical paths),
// the application's own directories, whose files the host reads by name (hidden, with the
// targets of the symbolic links directly inside them, which it reads through those names) and
// the kept places (read-only: the executable's folder): each read-only place once (none
// inside another), each hidden place once (none inside another), and every ancestor of a
// read-only or hidden place whose parent the agent could write pinned, shallowest first. The
// own and kept places must exist. An error names a place reached through a symbolic link in a
// directory the agent could write, or a link inside an own directory whose target does not
// exist.
Result<Binds> plan_binds(const std::vector<std::string>& system_places, const std::vector<std::string>& own,
                         const std::vector<std::string>& kept, const Writable& writable);

// A place of the user's desktop session that the agent finds empty: a directory of its own
// there, of this mode, which it may write. One that is `made` is made before the start when it
// does not exist yet, so that the session's programs, which would make it later, make it where
// the agent does not reach.
struct SessionPlace {
  std::string path;
  mode_t mode = 0;
  bool made = false;
  bool operator==(const SessionPlace&) const = default;
};

// The places of the desktop session: the shared-memory directory, the user's runtime
// directory (by XDG_RUNTIME_DIR, when set, and by the user's id under /run/user), the shared
// temporary directory, where the X server, the session manager, terminal multiplexers (tmux)
// and key agents (ssh-agent) keep their sockets, and screen's socket directory. A multiplexer's
// socket, like the session bus, runs whatever command it is sent outside the sandbox. In a
// session without a runtime directory, GLib's programs keep what belongs there in the user's
// cache directory instead (the accessibility bus, through which any client types into every
// window, and the settings' change marks, which the host maps), so that one is covered then.
std::vector<SessionPlace> session_places(const std::optional<std::string>& runtime_dir, const std::string& cache_dir,
                                         uid_t uid);

// The files that hold the desktop session's credentials where the agent could read them: the X
// server's authority files (XAUTHORITY, when it names one, and ~/.Xauthority, where X's clients
// look without it) and the session manager's (ICEAUTHORITY, ~/.ICEauthority). A cookie there lets
// whoever reaches the server in: by its abstract name on a kernel without Landlock's scopes, or
// by its TCP port where it listens there, as the display SSH forwards does, which no covered
// place holds.
std::vector<std::string> session_files(const std::optional<std::string>& x_authority,
                                       const std::optional<std::string>& ice_authority, const std::string& home);

// The variables of the agent's environment that name the desktop session's servers.
inline constexpr std::array<const char*, 5> SESSION_VARIABLES = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XAUTHORITY",
                                                                 "WAYLAND_DISPLAY", "SESSION_MANAGER"};

// The sandbox's view of the machine.
struct System {
  std::string config_dir;
  std::string legacy_config_dir;
  std::string pin_dir;  // the second pin's directory (~/.config/zelvor)
  std::string host_dir;
  std::string app_data_dir;    // the shell's data directory; empty when it keeps none
  std::string executable_dir;  // the running executable's folder
  std::string home;       // the user's home, the agent's working directory; bound back where a session place holds it
  std::string admin_dir;  // the administrator's directory (/etc/zelvor); hidden when it exists
  // Places of the system the agent may not write; those that exist are bound read-only.
  std::vector<std::string> system_places;
  // Places of the desktop session; those that exist are covered.
  std::vector<SessionPlace> session_places;
  // Files of the session's credentials; those that exist outside the covered places are hidden.
  std::vector<std::string> session_files;
  // The shared MIME database's directories, the user's first: the toolkit reads them again on
  // the window's thread once one has changed (a file dropped on the window, a file chooser), so
  // a FIFO the agent left there would hold the window for good. Those that exist are bound
  // read-only, made first where the agent could make them.
  std::vector<std::string> mime_databases;
  std::string bwrap = BWRAP;
  std::string_view helper_image;  // the helper's bytes, written out before each start
  std::string probe_program;      // a program that does nothing, started once in the sandbox first
  std::function<std::optional<std::string>()> machine_config;  // the machine file's trusted text
  std::function<int()> landlock_abi;
  Writable writable;
  // Starts the host's half of the forwarder on this socket (or changes the ports of the one
  // running there).
  std::function<Result<void>(const std::string& socket, std::vector<landlock::PortRange> allowed)> forward;
  int pid = 0;  // names the forwarder's socket, one per host process
  std::function<Result<child_process::Finished>(const child_process::Request&)> run;
};

// The places of the system that stand for the profile's: the operating system (/usr, and
// /lib* where they are not links into it), boot files (/boot), applications (/opt), then the
// profile's own that exist here (/bin, /sbin, /etc, …).
std::vector<std::string> system_places();

// The real machine: the user's directories, the machine configuration under its trust rule,
// the executable's folder, the shell's data directory as the shell names it, the session's
// places by the environment.
System real_system(const std::string& app_data_dir);

// Writes the profile, makes the application's own places that are missing, plans the agent's
// start inside the sandbox and tries the sandbox once with a program that does nothing. An
// error (to be shown in red, the agent not started) when the profile cannot be written or the
// sandbox cannot start.
Result<Launch> prepare(const std::string& tool_path, const System& system);

}  // namespace agent_sandbox
