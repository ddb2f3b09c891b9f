#include "agent_sandbox.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "admin_config.h"
#include "console_binding.h"
#include "platform.h"
#include "private_file.h"

namespace agent_sandbox {
namespace {

// The system places the profile denies writes under, as it names them (those of the
// product's other platform included: the profile is the same everywhere).
constexpr std::array<const char*, 9> PROFILE_PLACES = {"/System", "/usr/bin", "/usr/sbin", "/bin", "/sbin",
                                                      "/Library", "/Applications", "/etc", "/private/etc"};
// Their counterparts on this system, ahead of them: the operating system's programs and
// libraries, boot files, applications installed outside the package manager.
constexpr std::array<const char*, 7> LINUX_PLACES = {"/usr", "/boot", "/opt", "/lib", "/lib32", "/lib64", "/libx32"};

constexpr uint16_t LAST_PORT = 65535;
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(10);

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

// The canonical form of each path that exists, without those inside one listed before.
std::vector<std::string> read_only_binds(const std::vector<std::string>& candidates) {
  std::vector<std::filesystem::path> binds;
  for (const auto& candidate : candidates) {
    std::error_code error;
    const auto path = std::filesystem::canonical(candidate, error);
    if (error) continue;  // not there: nothing to protect on this system
    const auto covered = std::any_of(binds.begin(), binds.end(), [&](const std::filesystem::path& bind) {
      const auto rest = path.lexically_relative(bind);
      return !rest.empty() && *rest.begin() != "..";
    });
    if (!covered) binds.push_back(path);
  }
  return {binds.begin(), binds.end()};
}

// bubblewrap's arguments up to the program: the whole file system as it is, with devices
// (the agent's terminal is one), no capabilities (a root agent could otherwise unmount the
// read-only places), and the agent ended should the sandbox's own process end.
std::vector<std::string> bwrap_args(const std::vector<std::string>& read_only) {
  std::vector<std::string> args{"--die-with-parent", "--cap-drop", "ALL", "--dev-bind", "/", "/"};
  for (const auto& path : read_only) args.insert(args.end(), {"--ro-bind", path, path});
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

PortPlan port_plan(std::span<const egress::Entry> local, bool default_blocks) {
  const egress::Decision any = egress::decide(local, std::nullopt);
  const auto named = egress::named_ports(local);
  PortPlan plan{.default_blocks = default_blocks};
  for (uint32_t port = 1; port <= LAST_PORT; ++port) {
    const auto p = static_cast<uint16_t>(port);
    const bool is_named = std::binary_search(named.begin(), named.end(), p);
    if ((is_named ? egress::decide(local, p) : any) == egress::Decision::Deny) continue;
    if (!plan.allowed.empty() && plan.allowed.back().last + 1U == port) {
      plan.allowed.back().last = p;
    } else {
      plan.allowed.push_back({p, p});
    }
  }
  plan.restricts = plan.allowed != std::vector<landlock::PortRange>{{1, LAST_PORT}};
  plan.wider = plan.restricts && !default_blocks;
  plan.remote_open = default_blocks && !plan.allowed.empty();
  return plan;
}

std::optional<std::string> limits_notice(const PortPlan& plan, int landlock_abi) {
  if (!plan.restricts && !plan.default_blocks) return std::nullopt;
  if (landlock_abi < landlock::NETWORK_ABI) {
    return yellow("the egress rules are not enforced: this kernel offers no Landlock network rules.");
  }
  std::vector<std::string> limits;
  if (plan.wider) limits.emplace_back("a TCP port refused for localhost is refused for every other host too");
  if (plan.remote_open) limits.emplace_back("other hosts stay reachable over TCP on the ports localhost may use");
  limits.emplace_back("traffic other than TCP is not restricted");
  std::string text = "the egress rules are enforced only in part: ";
  for (size_t i = 0; i < limits.size(); ++i) text += (i ? "; " : "") + limits[i];
  return yellow(text + ".");
}

std::vector<std::string> system_places() {
  std::vector<std::string> places(LINUX_PLACES.begin(), LINUX_PLACES.end());
  places.insert(places.end(), PROFILE_PLACES.begin(), PROFILE_PLACES.end());
  return places;
}

System real_system() {
  const std::string own = child_process::own_executable();
  return System{
      .config_dir = platform::config_dir(),
      .legacy_config_dir = platform::legacy_config_dir(),
      .host_dir = console_binding::host_dir(),
      .system_places = system_places(),
      .helper = (std::filesystem::path(own).parent_path() / LANDLOCK_HELPER).string(),
      .probe_program = child_process::system_program("true").value_or("/bin/true"),
      .machine_config = [] { return admin_config::read_admin_owned(admin_config::system_sources().machine_file); },
      .landlock_abi = landlock::abi,
      .run = child_process::run,
  };
}

Result<Launch> prepare(const std::string& tool_path, const System& system) {
  std::error_code error;
  std::filesystem::create_directories(system.config_dir, error);
  if (error) return fail("the sandbox profile cannot be written: " + os_error_text(error.value()));
  const auto machine = egress::keys_of(system.machine_config());
  const std::string profile_path = system.config_dir + "/" + PROFILE_FILE;
  if (auto written = private_file::write_private(profile_path, profile_text(system.host_dir, machine)); !written) {
    return fail("the sandbox profile cannot be written: " + written.error());
  }

  if (!executable(system.bwrap)) return fail(cannot_start(system.bwrap + " is not installed (package bubblewrap)"));
  // A place that does not exist cannot be bound: the host directory is made first, so the
  // agent cannot make it and plant files there.
  std::filesystem::create_directories(system.host_dir, error);
  if (error) return fail(cannot_start(system.host_dir + ": " + os_error_text(error.value())));
  auto places = system.system_places;
  places.insert(places.end(), {system.host_dir, system.config_dir, system.legacy_config_dir});
  const auto prefix = bwrap_args(read_only_binds(places));

  const auto local = egress::local_entries(machine.rules ? &*machine.rules : nullptr);
  const auto plan = port_plan(local, egress::default_blocks(machine.fallback ? &*machine.fallback : nullptr));
  const int abi = system.landlock_abi();
  const bool restrict_ports = plan.restricts && abi >= landlock::NETWORK_ABI;
  if (restrict_ports && !executable(system.helper)) {
    return fail(cannot_start("its network helper " + system.helper + " is missing"));
  }
  // The program after bubblewrap's arguments: the helper with its port list first, when used.
  const auto start = [&](const std::string& ports, const std::string& program) {
    auto args = prefix;
    if (restrict_ports) args.insert(args.end(), {system.helper, "--tcp-connect", ports, "--"});
    args.push_back(program);
    return args;
  };

  // The probe refuses every port: the helper takes the same steps at no cost of rules.
  const auto probe = system.run({.program = system.bwrap, .args = start("", system.probe_program),
                                 .timeout = PROBE_TIMEOUT, .capture_stderr = true});
  if (!probe || !probe->exited_ok) return fail(cannot_start(failure_text(probe)));
  return Launch{system.bwrap, start(landlock::format_ports(plan.allowed), tool_path), limits_notice(plan, abi)};
}

}  // namespace agent_sandbox
