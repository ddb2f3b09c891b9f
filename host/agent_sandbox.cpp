#include "agent_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "admin_config.h"
#include "clip_guard_sources.h"
#include "console_binding.h"
#include "egress_forwarder.h"
#include "platform.h"
#include "private_file.h"

namespace agent_sandbox {
namespace {

namespace fs = std::filesystem;

// The system places the profile denies writes under, as it names them (those of the
// product's other platform included: the profile is the same everywhere).
constexpr std::array<const char*, 9> PROFILE_PLACES = {"/System",  "/usr/bin",      "/usr/sbin", "/bin",        "/sbin",
                                                       "/Library", "/Applications", "/etc",      "/private/etc"};
// Their counterparts on this system, ahead of them: the operating system's programs and
// libraries, boot files, applications installed outside the package manager.
constexpr std::array<const char*, 7> LINUX_PLACES = {"/usr", "/boot", "/opt", "/lib", "/lib32", "/lib64", "/libx32"};

constexpr uint16_t LAST_PORT = 65535;
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(10);
// The kernel's own bound on the symbolic links one path lookup follows.
constexpr int MAX_LINKS = 40;
// The helper's copy: its owner may read and run it, nobody may write it.
constexpr mode_t HELPER_MODE = 0500;
// The hosts the notice names before it only counts the rest.
constexpr size_t NAMED_HOSTS = 3;
// The modes of the session's places as a session makes them: the runtime directory is its
// user's alone; the shared-memory and socket directories are everyone's, each keeping its own.
constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr mode_t SHARED_DIR_MODE = 01777;
// What a hidden file is replaced by: nothing that can be opened (bubblewrap's read-only binds
// forbid devices).
constexpr const char* NOTHING = "/dev/null";
// The devices the agent keeps of the machine's in a /dev of its own: the graphics cards' and the
// virtual machines' nodes, which builds and tests may use and which open nobody's session. The
// rest stays outside: the user's other terminals (whose input it could read and whose screens it
// could write), sound cards and cameras, input devices, the host's message queues.
constexpr std::array<const char*, 2> KEPT_DEVICES = {"/dev/dri", "/dev/kvm"};
// The kernel's objects, bound read-only: among them are the control groups the desktop gives the
// user's applications, where a write would freeze or kill every process of the host's group.
constexpr const char* KERNEL_OBJECTS = "/sys";

constexpr const char* PROFILE_HEAD =
    "(version 1)\n"
    ";; Zelvor agent isolation (experimental) \xe2\x80\x94 governance sandbox. Allow normal operation; deny writes\n"
    ";; to system / app / boot locations so the agent cannot modify the OS or install persistence.\n"
    "(allow default)\n"
    "(deny file-write*\n";

// The host directory inside the profile's string literal.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string cannot_start(const std::string& why) { return "the sandbox cannot start: " + why; }

std::string yellow(const std::string& text) { return "\x1b[33m[Zelvor] " + text + "\x1b[0m\r\n"; }

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; }

// Whether `path` is `place` or lies inside it (both canonical).
bool inside(const std::string& path, const std::string& place) {
  return path == place || place == "/" || (path.starts_with(place) && path[place.size()] == '/');
}

bool covered(const std::vector<std::string>& places, const std::string& path) {
  return std::any_of(places.begin(), places.end(), [&](const std::string& place) { return inside(path, place); });
}

// Adds a place unless one already listed holds it; drops those it holds.
void add_place(std::vector<std::string>& places, const std::string& path) {
  if (covered(places, path)) return;
  std::erase_if(places, [&](const std::string& place) { return inside(place, path); });
  places.push_back(path);
}

// Where an absolute path leads, resolved as the kernel resolves it, when every symbolic link on
// the way lies in a directory that `writable` says the agent cannot change; an error names the
// first link it could replace, or the part of the path that does not exist.
Result<std::string> resolve_fixed(const std::string& path, const Writable& writable) {
  std::vector<std::string> pending;  // the components still to walk, the next one last
  const auto push_components = [&](const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size();) {
      const size_t slash = std::min(text.find('/', start), text.size());
      if (slash > start) parts.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  std::string current = "/";
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      current = parent_of(current);
      continue;
    }
    const std::string next = joined(current, part);
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0) return fail(next + ": " + os_error_text(errno));
    if (!S_ISLNK(st.st_mode)) {
      current = next;
      continue;
    }
    if (writable(current)) return fail(next + " is a symbolic link that the agent could replace");
    if (++links > MAX_LINKS) return fail(next + ": " + os_error_text(ELOOP));
    std::error_code error;
    const std::string target = fs::read_symlink(next, error).string();
    if (error) return fail(next + ": " + os_error_text(error.value()));
    if (target.starts_with('/')) current = "/";
    push_components(target);
  }
  return current;
}

// The canonical form of each system place that exists, without those inside one listed before.
std::vector<std::string> existing_places(const std::vector<std::string>& candidates) {
  std::vector<std::string> places;
  for (const auto& candidate : candidates) {
    std::error_code error;
    const auto path = fs::canonical(candidate, error);
    if (!error) add_place(places, path.string());  // a missing one has nothing to protect here
  }
  return places;
}

// The session's places that exist, by their canonical paths, each once.
std::vector<SessionPlace> existing_session_places(const std::vector<SessionPlace>& candidates) {
  std::vector<SessionPlace> places;
  for (const auto& candidate : candidates) {
    std::error_code error;
    const auto path = fs::canonical(candidate.path, error).string();
    if (error || !fs::is_directory(path, error)) continue;  // nothing there to reach
    const auto same = [&](const SessionPlace& place) { return place.path == path; };
    if (std::none_of(places.begin(), places.end(), same)) places.push_back({path, candidate.mode});
  }
  return places;
}

// The targets of the symbolic links directly inside an own directory: the host reads the
// files there by name, so a link's target is read as the application's own too.
Result<std::vector<std::string>> link_targets(const std::string& dir, const Writable& writable) {
  std::vector<std::string> targets;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->is_symlink(error)) continue;
    auto target = resolve_fixed(entry->path().string(), writable);
    if (!target) return fail(entry->path().string() + " leads where the agent could write: " + target.error());
    targets.push_back(std::move(*target));
  }
  if (error) return fail(dir + ": " + os_error_text(error.value()));
  return targets;
}

// The session's credential files that exist, by their canonical paths, each once, without those
// already out of sight: inside a covered session place (but for the home bound back there), a
// hidden directory, or the /proc the sandbox mounts anew, where no bind could find them.
std::vector<std::string> existing_session_files(const std::vector<std::string>& files,
                                                const std::vector<SessionPlace>& session, const std::string& home,
                                                const std::vector<std::string>& hidden) {
  const auto gone = [&](const std::string& path) {
    const auto holds = [&](const SessionPlace& place) { return inside(path, place.path); };
    const bool in_home = !home.empty() && inside(path, home);
    const bool in_session = !in_home && std::any_of(session.begin(), session.end(), holds);
    return in_session || covered(hidden, path) || inside(path, "/proc");
  };
  std::vector<std::string> found;
  for (const auto& file : files) {
    std::error_code error;
    const auto path = fs::canonical(file, error).string();
    if (error || !fs::is_regular_file(path, error) || gone(path)) continue;
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  return found;
}

// "0700" for bubblewrap's --perms.
std::string octal(mode_t mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3) digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// The home by its canonical path, as the session's places are named; empty when there is none.
std::string canonical_home(const std::string& home) {
  std::error_code error;
  const auto path = home.empty() ? fs::path() : fs::canonical(home, error);
  return error ? std::string() : path.string();
}

// The session's places, each an empty directory of the agent's own, and the pinned directories.
// The places that hold the home (a home in /tmp) are covered first and the home bound back, so
// that what keeps places inside the home is made on the home the agent sees; a pinned directory
// that holds such a place would uncover it again, and a place covered is a mount point, which
// cannot be renamed anyway. The session's other places come after the pinned directories, which
// could otherwise uncover them.
void add_session_places(std::vector<std::string>& args, const std::vector<SessionPlace>& session,
                        const std::string& home, const std::vector<std::string>& pinned) {
  const auto cover = [&](const SessionPlace& place) {
    args.insert(args.end(), {"--perms", octal(place.mode), "--tmpfs", place.path});
  };
  const auto holds_home = [&](const SessionPlace& place) { return !home.empty() && inside(home, place.path); };
  std::vector<SessionPlace> holders;
  std::copy_if(session.begin(), session.end(), std::back_inserter(holders), holds_home);
  for (const auto& place : holders) cover(place);
  if (!holders.empty()) args.insert(args.end(), {"--bind", home, home});
  for (const auto& path : pinned) {
    const auto uncovers = [&](const SessionPlace& place) { return inside(place.path, path); };
    if (std::none_of(holders.begin(), holders.end(), uncovers)) args.insert(args.end(), {"--bind", path, path});
  }
  for (const auto& place : session) {
    if (!holds_home(place)) cover(place);
  }
}

// What bubblewrap makes of the machine for the agent, up to the program: the whole file system
// as it is, with a /dev of its own (its terminal, the kept devices) and the kernel's objects
// read-only; a user namespace in which no further one can be made, a PID namespace with its
// /proc, SysV IPC of its own; no capabilities (a root agent could otherwise unmount what covers
// a place); the session's variables removed; the sandbox ended should the host end; a network
// namespace of its own when no other host may be reached. Then the session's places, the home
// bound back where one holds it, and the binds: pinned, read-only, the hidden places, the places
// inside those that the start needs (read-only), and last the hidden directories made
// read-only, once those are in.
std::vector<std::string> bwrap_args(const Binds& binds, const std::vector<SessionPlace>& session,
                                    const std::string& home, bool own_network, const std::vector<std::string>& needed) {
  std::vector<std::string> args{"--die-with-parent", "--unshare-user", "--disable-userns", "--unshare-pid",
                                "--unshare-ipc"};
  if (own_network) args.emplace_back("--unshare-net");
  args.insert(args.end(), {"--cap-drop", "ALL"});
  for (const char* variable : SESSION_VARIABLES) args.insert(args.end(), {"--unsetenv", variable});
  // bubblewrap's /dev shows the agent's terminal as /dev/console, so that it can name it.
  args.insert(args.end(), {"--dev-bind", "/", "/", "--proc", "/proc", "--dev", "/dev"});
  for (const char* device : KEPT_DEVICES) args.insert(args.end(), {"--dev-bind-try", device, device});
  args.insert(args.end(), {"--ro-bind", KERNEL_OBJECTS, KERNEL_OBJECTS});
  add_session_places(args, session, home, binds.pinned);
  for (const auto& path : binds.read_only) args.insert(args.end(), {"--ro-bind", path, path});
  for (const auto& path : binds.hidden) args.insert(args.end(), {"--tmpfs", path});
  for (const auto& path : binds.hidden_files) args.insert(args.end(), {"--ro-bind", NOTHING, path});
  for (const auto& path : needed) args.insert(args.end(), {"--ro-bind", path, path});
  for (const auto& path : binds.hidden) args.insert(args.end(), {"--remount-ro", path});
  args.emplace_back("--");
  return args;
}

// The first line bubblewrap or the helper wrote on failure.
std::string failure_text(const Result<child_process::Finished>& finished) {
  if (!finished) return finished.error();
  if (finished->timed_out) return "bubblewrap did not finish";
  std::string line = finished->err.substr(0, finished->err.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.empty() ? "bubblewrap failed without a message" : line;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::vector<landlock::PortRange> allowed_ports(std::span<const egress::Entry> local) {
  const egress::Decision any = egress::decide(local, std::nullopt);
  const auto named = egress::named_ports(local);
  std::vector<landlock::PortRange> allowed;
  for (uint32_t port = 1; port <= LAST_PORT; ++port) {
    const auto p = static_cast<uint16_t>(port);
    const bool is_named = std::binary_search(named.begin(), named.end(), p);
    if ((is_named ? egress::decide(local, p) : any) == egress::Decision::Deny) continue;
    if (!allowed.empty() && allowed.back().last + 1U == port) {
      allowed.back().last = p;
    } else {
      allowed.push_back({p, p});
    }
  }
  return allowed;
}

// Whether a local rule that the sandbox cannot test (method, path, binary) asks, for one of
// its ports, what the decision of that port does not give.
bool qualified_unkept(std::span<const egress::Entry> local, const egress::Entry& entry) {
  const auto differs = [&](std::optional<uint16_t> port) {
    return (egress::decide(local, port) == egress::Decision::Allow) != entry.allow;
  };
  if (!entry.ports) return differs(std::nullopt);
  return std::any_of(entry.ports->begin(), entry.ports->end(), differs);
}

// "a.com", "a.com and b.com", "a.com, b.com and c.com", "a.com, b.com, c.com and 2 more".
std::string host_list(const std::vector<std::string>& hosts) {
  const size_t named = std::min(hosts.size(), NAMED_HOSTS);
  const size_t rest = hosts.size() - named;
  std::string text;
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) text += (i + 1 == named && rest == 0) ? " and " : ", ";
    text += hosts[i];
  }
  if (rest > 0) text += " and " + std::to_string(rest) + " more";
  return text;
}

// The forwarder sockets in the sandbox directory that earlier host processes left behind.
void remove_stale_sockets(const std::string& dir, int own_pid) {
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with("egress-") || !name.ends_with(".sock")) continue;
    const std::string digits = name.substr(7, name.size() - 12);
    // A process id has at most seven digits (the kernel's limit is 4194304).
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long pid = std::stol(digits);
    if (pid != own_pid && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove(entry->path(), ignored);
    }
  }
}

std::string socket_path(const std::string& dir, int pid) { return dir + "/egress-" + std::to_string(pid) + ".sock"; }

// A session place that its programs would make themselves, made now and reached by its real
// path; none when that path leads through a link the agent could replace, or is no directory:
// they would then keep what belongs there where the agent reaches it.
Result<SessionPlace> made_place(const SessionPlace& place, const Writable& writable) {
  std::error_code error;
  fs::create_directories(place.path, error);  // what stands in the way is named below
  const auto path = TRY(resolve_fixed(place.path, writable));
  if (!fs::is_directory(path, error)) return fail(path + ": " + os_error_text(ENOTDIR));
  return SessionPlace{path, place.mode, place.made};
}

// Whether the agent could make this missing path: the nearest part of it that exists is a
// directory it could write, outside the places it finds read-only.
bool agent_could_make(const std::string& path, const std::vector<std::string>& read_only, const Writable& writable) {
  std::string dir = parent_of(path);
  std::error_code error;
  while (dir != "/" && !fs::exists(fs::symlink_status(dir, error))) dir = parent_of(dir);
  return writable(dir) && !covered(read_only, dir);
}

// The MIME databases to keep read-only, those the agent could make made first: each one at
// which something exists, so that a link there is judged as any other place's.
std::vector<std::string> kept_mime_databases(const System& system) {
  const auto read_only = existing_places(system.system_places);
  std::vector<std::string> kept;
  for (const auto& dir : system.mime_databases) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(dir, error)) && agent_could_make(dir, read_only, system.writable)) {
      fs::create_directories(dir, error);
    }
    if (fs::exists(fs::symlink_status(dir, error))) kept.push_back(dir);
  }
  return kept;
}

// An XDG base directory of the user's: the variable's value when it is an absolute path, else
// its place in the home (none without a home).
std::string user_base_dir(const char* variable, const std::string& home, const char* in_home) {
  const auto value = platform::process_env(variable);
  if (value && value->starts_with('/')) return *value;
  return home.empty() ? std::string() : home + in_home;
}

// The shared MIME database's directories where the toolkit looks for them: in the user's data
// directory, then in each of the system's (XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share).
std::vector<std::string> mime_databases(const std::string& home) {
  std::vector<std::string> dirs;
  if (const auto user = user_base_dir("XDG_DATA_HOME", home, "/.local/share"); !user.empty()) {
    dirs.push_back(user + "/mime");
  }
  const std::string listed = platform::process_env("XDG_DATA_DIRS").value_or("");
  const std::string system = listed.empty() ? "/usr/local/share:/usr/share" : listed;
  for (size_t start = 0; start <= system.size();) {
    const size_t colon = std::min(system.find(':', start), system.size());
    std::string dir = system.substr(start, colon - start);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.starts_with('/')) dirs.push_back(joined(dir, "mime"));
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

std::string profile_text(const std::string& host_dir, const egress::Keys& machine) {
  std::string text = PROFILE_HEAD;
  for (const char* place : PROFILE_PLACES) text += std::string("(subpath \"") + place + "\")\n";
  text += "(subpath \"" + escaped(host_dir) + "\"))\n";
  if (machine.any()) {
    text += egress::seatbelt_egress(machine.rules ? &*machine.rules : nullptr,
                                    machine.fallback ? &*machine.fallback : nullptr);
  }
  return text;
}

EgressPlan egress_plan(const egress::Keys& machine) {
  const egress::json* rules = machine.rules ? &*machine.rules : nullptr;
  const auto local = egress::local_entries(rules);
  EgressPlan plan{.allowed = allowed_ports(local),
                  .own_network = egress::default_blocks(machine.fallback ? &*machine.fallback : nullptr)};
  plan.restricts = plan.allowed != std::vector<landlock::PortRange>{{1, LAST_PORT}};
  for (const auto& entry : egress::entries(rules)) {
    if (egress::is_local(entry)) {
      plan.unkept_qualified = plan.unkept_qualified || (entry.qualified && qualified_unkept(local, entry));
      continue;
    }
    // The default decides for every other host: a rule that asks for the other outcome is lost.
    if (entry.allow != plan.own_network) continue;
    const std::string host = (entry.wildcard ? "*." : "") + entry.host;
    if (std::find(plan.unkept_hosts.begin(), plan.unkept_hosts.end(), host) == plan.unkept_hosts.end()) {
      plan.unkept_hosts.push_back(host);
    }
  }
  return plan;
}

std::optional<std::string> egress_notice(const EgressPlan& plan, int landlock_abi) {
  if (!plan.own_network && !plan.restricts && plan.unkept_hosts.empty() && !plan.unkept_qualified) return std::nullopt;
  bool enforced = false;
  std::vector<std::string> kept;  // what the sandbox keeps, and where it keeps more than asked
  std::vector<std::string> lost;  // what it does not keep
  if (plan.own_network) {
    enforced = true;
    if (plan.allowed.empty()) {
      kept.emplace_back("no host is reachable, this machine included");
    } else {
      kept.emplace_back(
          "no host but this machine is reachable, and on this machine only the TCP ports the rules allow");
      kept.emplace_back("traffic to this machine other than TCP, such as UDP, is refused too");
    }
  } else if (plan.restricts && landlock_abi >= landlock::NETWORK_ABI) {
    enforced = true;
    lost.emplace_back("a TCP port refused for localhost is refused for every other host too");
    lost.emplace_back("traffic other than TCP is not restricted");
  } else if (plan.restricts) {
    lost.emplace_back("this kernel offers no Landlock network rules");
  }
  if (!plan.unkept_hosts.empty()) {
    const bool one = plan.unkept_hosts.size() == 1;
    lost.push_back("rules for other hosts are not kept (" + host_list(plan.unkept_hosts) +
                   (one ? " stays " : " stay ") + (plan.own_network ? "unreachable" : "reachable") + ")");
  }
  if (plan.unkept_qualified) lost.emplace_back("rules limited to a method, path or binary are not kept");
  std::string text = !enforced      ? "the egress rules are not enforced: "
                     : lost.empty() ? "the egress rules are enforced: "
                                    : "the egress rules are enforced only in part: ";
  kept.insert(kept.end(), lost.begin(), lost.end());
  for (size_t i = 0; i < kept.size(); ++i) text += (i ? "; " : "") + kept[i];
  return yellow(text + ".");
}

Result<Binds> plan_binds(const std::vector<std::string>& system_places, const std::vector<std::string>& own,
                         const std::vector<std::string>& kept, const Writable& writable) {
  Binds binds{.read_only = existing_places(system_places)};
  // Inside the sandbox a directory under a read-only or hidden place cannot be changed, whoever owns it.
  const auto covering = [&](const std::string& dir) {
    return covered(binds.read_only, dir) || covered(binds.hidden, dir);
  };
  const Writable in_sandbox = [&](const std::string& dir) { return writable(dir) && !covering(dir); };
  std::vector<std::string> dirs;
  for (const auto& place : own) {
    auto path = TRY(resolve_fixed(place, in_sandbox));
    add_place(binds.hidden, path);
    dirs.push_back(std::move(path));
  }
  for (const auto& place : kept) {
    auto path = TRY(resolve_fixed(place, in_sandbox));
    add_place(binds.read_only, path);
  }
  std::vector<std::string> targets;
  for (const auto& dir : dirs) {
    auto found = TRY(link_targets(dir, in_sandbox));
    targets.insert(targets.end(), found.begin(), found.end());
  }
  for (const auto& target : targets) {
    std::error_code error;
    if (fs::is_directory(target, error)) add_place(binds.hidden, target);
  }
  for (const auto& target : targets) {
    const bool listed =
        std::find(binds.hidden_files.begin(), binds.hidden_files.end(), target) != binds.hidden_files.end();
    if (!covered(binds.hidden, target) && !listed) binds.hidden_files.push_back(target);
  }
  std::vector<std::string> places = binds.read_only;
  places.insert(places.end(), binds.hidden.begin(), binds.hidden.end());
  places.insert(places.end(), binds.hidden_files.begin(), binds.hidden_files.end());
  for (const auto& place : places) {
    for (std::string dir = parent_of(place); dir != "/"; dir = parent_of(dir)) {
      if (!in_sandbox(parent_of(dir)) || covering(dir)) continue;
      if (std::find(binds.pinned.begin(), binds.pinned.end(), dir) == binds.pinned.end()) binds.pinned.push_back(dir);
    }
  }
  // An ancestor is bound before what lies inside it, so each bind sees the one above it.
  std::sort(binds.pinned.begin(), binds.pinned.end(), [](const std::string& a, const std::string& b) {
    const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
  });
  return binds;
}

std::vector<SessionPlace> session_places(const std::optional<std::string>& runtime_dir, const std::string& cache_dir,
                                         uid_t uid) {
  std::vector<SessionPlace> places{{"/dev/shm", SHARED_DIR_MODE}};
  if (runtime_dir && runtime_dir->starts_with('/')) {
    places.push_back({*runtime_dir, PRIVATE_DIR_MODE});
  } else if (!cache_dir.empty()) {
    places.push_back({cache_dir, PRIVATE_DIR_MODE, true});
  }
  places.push_back({"/run/user/" + std::to_string(uid), PRIVATE_DIR_MODE});
  places.push_back({"/tmp", SHARED_DIR_MODE});
  places.push_back({"/run/screen", PRIVATE_DIR_MODE});
  return places;
}

std::vector<std::string> session_files(const std::optional<std::string>& x_authority,
                                       const std::optional<std::string>& ice_authority, const std::string& home) {
  std::vector<std::string> files;
  const auto add = [&](const std::optional<std::string>& named, const char* in_home) {
    if (named && named->starts_with('/')) files.push_back(*named);
    if (!home.empty()) files.push_back(joined(home, in_home));
  };
  add(x_authority, ".Xauthority");
  add(ice_authority, ".ICEauthority");
  return files;
}

std::string sandbox_notice(bool own_network, int landlock_abi) {
  std::string text =
      "\x1b[2m[Zelvor] sandbox: the agent has no session bus, X server, user runtime directory or other terminal of "
      "the user's, has a /tmp of its own, sees only its own processes, finds the application's own directories empty "
      "and cannot write the system's places or the user's MIME database; it can write "
      "its working directory and the rest of the home, and what it changes there, such as a shell start-up file, "
      "takes effect later outside the sandbox.\x1b[0m\r\n";
  if (landlock_abi >= landlock::SCOPE_ABI) return text;
  std::vector<std::string> lost;
  // A network namespace of its own has no abstract socket of anybody else's.
  if (!own_network)
    lost.emplace_back(
        "connections to abstract Unix sockets outside the sandbox, such as an X server's, are not refused");
  lost.emplace_back(
      "signals are kept from the host and the user's other processes only by the sandbox's own process namespace");
  std::string line =
      "the sandbox is enforced only in part: this kernel offers no Landlock scopes (Linux 6.12 or newer)";
  for (size_t i = 0; i < lost.size(); ++i) line += (i ? "; " : ": ") + lost[i];
  return text + yellow(line + ".");
}

std::vector<std::string> system_places() {
  std::vector<std::string> places(LINUX_PLACES.begin(), LINUX_PLACES.end());
  places.insert(places.end(), PROFILE_PLACES.begin(), PROFILE_PLACES.end());
  return places;
}

System real_system(const std::string& app_data_dir) {
  const std::string own = child_process::own_executable();
  const auto pins = clip_guard_policy::pin_paths();
  return System{
      .config_dir = platform::config_dir(),
      .legacy_config_dir = platform::legacy_config_dir(),
      .pin_dir = parent_of(pins.back()),
      .host_dir = console_binding::host_dir(),
      .app_data_dir = app_data_dir,
      .executable_dir = own.empty() ? std::string() : parent_of(own),
      .home = platform::home(),
      .admin_dir = parent_of(admin_config::system_sources().machine_file),
      .system_places = system_places(),
      .session_places = session_places(platform::process_env("XDG_RUNTIME_DIR"),
                                       user_base_dir("XDG_CACHE_HOME", platform::home(), "/.cache"), getuid()),
      .session_files =
          session_files(platform::process_env("XAUTHORITY"), platform::process_env("ICEAUTHORITY"), platform::home()),
      .mime_databases = mime_databases(platform::home()),
      .helper_image = helper_image(),
      .probe_program = child_process::system_program("true").value_or("/bin/true"),
      .machine_config = [] { return admin_config::read_admin_owned(admin_config::system_sources().machine_file); },
      .landlock_abi = landlock::abi,
      .writable = [](const std::string& dir) { return access(dir.c_str(), W_OK) == 0; },
      .forward = egress_forwarder::serve,
      .pid = static_cast<int>(getpid()),
      .run = child_process::run,
  };
}

Result<Launch> prepare(const std::string& tool_path, const System& system) {
  std::error_code error;
  fs::create_directories(system.config_dir, error);
  if (error) return fail("the sandbox profile cannot be written: " + os_error_text(error.value()));
  const auto machine = egress::keys_of(system.machine_config());
  const std::string profile_path = system.config_dir + "/" + PROFILE_FILE;
  if (auto written = private_file::write_private(profile_path, profile_text(system.host_dir, machine)); !written) {
    return fail("the sandbox profile cannot be written: " + written.error());
  }

  if (!executable(system.bwrap)) return fail(cannot_start(system.bwrap + " is not installed (package bubblewrap)"));
  if (system.executable_dir.empty()) return fail(cannot_start("the application's executable cannot be found"));
  // A place that does not exist cannot be covered: each own directory is made first, empty,
  // so the agent cannot make it and plant files there.
  std::vector<std::string> own{system.config_dir, system.legacy_config_dir, system.pin_dir, system.host_dir};
  if (!system.app_data_dir.empty()) own.push_back(system.app_data_dir);
  for (const auto& dir : own) {
    fs::create_directories(dir, error);
    if (error) return fail(cannot_start(dir + ": " + os_error_text(error.value())));
  }
  // The administrator's directory holds what the host reads as trusted, the managed install
  // token among it; nobody but its owner can make it, so only one that exists needs covering.
  std::vector<std::string> hidden = own;
  if (!system.admin_dir.empty() && fs::is_directory(system.admin_dir, error)) hidden.push_back(system.admin_dir);
  std::vector<std::string> kept{system.executable_dir};
  const auto databases = kept_mime_databases(system);
  kept.insert(kept.end(), databases.begin(), databases.end());
  auto binds = plan_binds(system.system_places, hidden, kept, system.writable);
  if (!binds) return fail(cannot_start(binds.error()));
  std::vector<SessionPlace> session = system.session_places;
  for (auto& place : session) {
    if (!place.made) continue;
    auto made = made_place(place, system.writable);
    if (!made) return fail(cannot_start(made.error()));
    place = std::move(*made);
  }
  session = existing_session_places(session);
  const std::string home = canonical_home(system.home);
  // A bind onto a file moves with it and cannot be removed or renamed over, so the file needs
  // no pinned ancestors.
  for (auto& file : existing_session_files(system.session_files, session, home, binds->hidden)) {
    const auto& listed = binds->hidden_files;
    if (std::find(listed.begin(), listed.end(), file) == listed.end()) binds->hidden_files.push_back(std::move(file));
  }

  const auto plan = egress_plan(machine);
  const int abi = system.landlock_abi();
  const bool scope = abi >= landlock::SCOPE_ABI;
  const bool restrict_ports = plan.restricts && abi >= landlock::NETWORK_ABI;
  const bool forward = plan.own_network && !plan.allowed.empty();
  const bool use_helper = scope || restrict_ports || forward;
  const std::string sandbox_dir = system.config_dir + "/" + SANDBOX_DIR;
  const std::string helper = sandbox_dir + "/" + LANDLOCK_HELPER;
  const std::string socket = socket_path(sandbox_dir, system.pid);
  if (use_helper) {
    fs::create_directories(sandbox_dir, error);
    if (error) return fail(cannot_start("its helper cannot be written: " + os_error_text(error.value())));
    if (auto written = private_file::replace_file(helper, system.helper_image, HELPER_MODE); !written) {
      return fail(cannot_start("its helper cannot be written: " + written.error()));
    }
  }
  if (forward) {
    remove_stale_sockets(sandbox_dir, system.pid);
    if (auto serving = system.forward(socket, plan.allowed); !serving) {
      return fail(cannot_start("its forwarder cannot listen: " + serving.error()));
    }
  }
  // The helper and the forwarder's socket lie in the hidden configuration directory: they are
  // bound in again, read-only, for the start (a socket can be connected to on a read-only mount).
  std::vector<std::string> needed;
  if (use_helper) needed.push_back(helper);
  if (forward) needed.push_back(socket);
  const auto prefix = bwrap_args(*binds, session, home, plan.own_network, needed);
  // The program after bubblewrap's arguments: the helper with its rules first, when used.
  const auto start = [&](const std::string& ports, const std::string& program) {
    auto args = prefix;
    if (use_helper) {
      args.push_back(helper);
      if (scope)
        args.insert(args.end(), {"--scope", landlock::format_scopes({.abstract_unix_socket = true, .signal = true})});
      if (restrict_ports) args.insert(args.end(), {"--tcp-connect", ports});
      if (forward) args.insert(args.end(), {"--forward", socket});
      args.emplace_back("--");
    }
    args.push_back(program);
    return args;
  };

  // The probe refuses every port: the helper takes the same steps at no cost of rules.
  const auto probe = system.run({.program = system.bwrap,
                                 .args = start("", system.probe_program),
                                 .timeout = PROBE_TIMEOUT,
                                 .capture_stderr = true});
  if (!probe || !probe->exited_ok) return fail(cannot_start(failure_text(probe)));
  return Launch{system.bwrap, start(landlock::format_ports(plan.allowed), tool_path),
                sandbox_notice(plan.own_network, abi) + egress_notice(plan, abi).value_or("")};
}

}  // namespace agent_sandbox
