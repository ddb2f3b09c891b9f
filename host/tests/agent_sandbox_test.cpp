// The agent sandbox on this system: what it keeps of the egress rules and what the terminal
// is told, which places it binds, hides and how, how bubblewrap is started (against a fake
// runner), and the real sandbox with the real helper around a shell that tries to get out.
#include "agent_sandbox.h"

#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <thread>

#include "echo_server.h"
#include "egress_forwarder.h"
#include "loopback_listener.h"
#include "temp_tree.h"
#include "unix_listener.h"

using agent_sandbox::Binds;
using agent_sandbox::EgressPlan;
using landlock::PortRange;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

egress::Keys keys(const json& rules, const char* fallback = nullptr) {
  egress::Keys k{.rules = rules};
  if (fallback) k.fallback = json(fallback);
  return k;
}

json block_port(uint16_t port) { return {{"host", "localhost"}, {"action", "block"}, {"port", port}}; }
json rule(const char* host, const char* action) { return {{"host", host}, {"action", action}}; }

const json LOCALHOST_BLOCK = rule("localhost", "block");
const json ALLOW_3128 = {{"host", "127.0.0.1"}, {"action", "allow"}, {"port", 3128}};

std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

std::string read_helper() { return TempTree::read(ZELVOR_LANDLOCK_HELPER).value_or(""); }

}  // namespace

TEST(SandboxEgressPlan, KeepsWhatTheSandboxCanOfTheRules) {
  struct Case {
    const char* what;
    egress::Keys machine;
    std::vector<PortRange> allowed;
    bool restricts, own_network;
    std::vector<std::string> unkept_hosts;
    bool unkept_qualified;
  } cases[] = {
      {"no keys", {}, {{1, 65535}}, false, false, {}, false},
      {"no rules", keys(json::array()), {{1, 65535}}, false, false, {}, false},
      {"one local port blocked",
       keys(json::array({block_port(5432)})),
       {{1, 5431}, {5433, 65535}},
       true,
       false,
       {},
       false},
      {"the edge ports", keys(json::array({block_port(1), block_port(65535)})), {{2, 65534}}, true, false, {}, false},
      {"localhost closed but for one port",
       keys(json::array({ALLOW_3128, LOCALHOST_BLOCK})),
       {{3128, 3128}},
       true,
       false,
       {},
       false},
      {"default block keeps local traffic", keys(json::array(), "block"), {{1, 65535}}, false, true, {}, false},
      {"default block, one local port",
       keys(json::array({ALLOW_3128, LOCALHOST_BLOCK}), "block"),
       {{3128, 3128}},
       true,
       true,
       {},
       false},
      {"default block, nothing local", keys(json::array({LOCALHOST_BLOCK}), "block"), {}, true, true, {}, false},
      {"default BLOCK does not block", keys(json::array(), "BLOCK"), {{1, 65535}}, false, false, {}, false},
      // Rules for other hosts are left to the default: those that ask for the other outcome are lost.
      {"other hosts blocked, default allows",
       keys(json::array({rule("evil.example", "block"), rule("*.Tracker.example", "block"),
                         rule("evil.example", "block"), rule("ok.example", "allow"), rule("10.0.0.1", "alert")})),
       {{1, 65535}},
       false,
       false,
       {"evil.example", "*.tracker.example"},
       false},
      {"other hosts allowed, default blocks",
       keys(json::array({rule("api.example", "allow"), rule("[2001:db8::1]", "alert"), rule("evil.example", "block")}),
            "block"),
       {{1, 65535}},
       false,
       true,
       {"api.example", "[2001:db8::1]"},
       false},
      {"a wildcard of localhost is another host",
       keys(json::array({rule("*.localhost", "block")})),
       {{1, 65535}},
       false,
       false,
       {"*.localhost"},
       false},
      // A rule limited to a method, path or binary never decides: lost when it asks otherwise.
      {"qualified block of an open port",
       keys(json::array({{{"host", "localhost"}, {"action", "block"}, {"port", 5432}, {"method", "GET"}}})),
       {{1, 65535}},
       false,
       false,
       {},
       true},
      {"qualified allow of an open port",
       keys(json::array({{{"host", "localhost"}, {"action", "allow"}, {"port", 8080}, {"binary", "node"}}})),
       {{1, 65535}},
       false,
       false,
       {},
       false},
      {"qualified allow of a closed localhost",
       keys(json::array({{{"host", "localhost"}, {"action", "allow"}, {"path", "/api/*"}}, LOCALHOST_BLOCK})),
       {},
       true,
       false,
       {},
       true},
  };
  for (const auto& c : cases) {
    const EgressPlan plan = agent_sandbox::egress_plan(c.machine);
    EXPECT_EQ(plan.allowed, c.allowed) << c.what;
    EXPECT_EQ(plan.restricts, c.restricts) << c.what;
    EXPECT_EQ(plan.own_network, c.own_network) << c.what;
    EXPECT_EQ(plan.unkept_hosts, c.unkept_hosts) << c.what;
    EXPECT_EQ(plan.unkept_qualified, c.unkept_qualified) << c.what;
  }
}

TEST(SandboxEgressPlan, TheNoticeSaysWhatIsAndIsNotEnforced) {
  const std::string own_network =
      "no host but this machine is reachable, and on this machine only the TCP ports the rules allow; traffic to this "
      "machine other than TCP, such as UDP, is refused too";
  struct Case {
    const char* what;
    egress::Keys machine;
    int abi;
    std::optional<std::string> notice;  // between "[Zelvor] the egress rules are " and "."
  } cases[] = {
      {"nothing to keep", {}, 7, std::nullopt},
      {"nothing to keep, old kernel", keys(json::array()), 0, std::nullopt},
      {"allow rules for other hosts change nothing", keys(json::array({rule("ok.example", "allow")})), 7, std::nullopt},
      {"a local port blocked", keys(json::array({block_port(5432)})), 7,
       "enforced only in part: a TCP port refused for localhost is refused for every other host too; traffic other "
       "than TCP is not restricted"},
      {"a local port blocked, no Landlock network rules", keys(json::array({block_port(5432)})), 3,
       "not enforced: this kernel offers no Landlock network rules"},
      {"default block", keys(json::array(), "block"), 7, "enforced: " + own_network},
      {"default block needs no Landlock", keys(json::array(), "block"), 3, "enforced: " + own_network},
      {"default block, other hosts' block rules already kept",
       keys(json::array({rule("evil.example", "block")}), "block"), 7, "enforced: " + own_network},
      {"default block, localhost closed", keys(json::array({LOCALHOST_BLOCK}), "block"), 7,
       "enforced: no host is reachable, this machine included"},
      {"other hosts blocked, default allows", keys(json::array({rule("evil.example", "block")})), 7,
       "not enforced: rules for other hosts are not kept (evil.example stays reachable)"},
      {"other hosts blocked beside a kept local rule",
       keys(json::array({block_port(5432), rule("a.example", "block"), rule("b.example", "block")})), 7,
       "enforced only in part: a TCP port refused for localhost is refused for every other host too; traffic other "
       "than TCP is not restricted; rules for other hosts are not kept (a.example and b.example stay reachable)"},
      {"other hosts allowed, default blocks",
       keys(json::array({rule("a.example", "allow"), rule("b.example", "allow"), rule("*.c.example", "alert"),
                         rule("d.example", "allow"), rule("e.example", "allow")}),
            "block"),
       7,
       "enforced only in part: " + own_network +
           "; rules for other hosts are not kept (a.example, b.example, *.c.example and 2 more stay unreachable)"},
      {"three hosts named in full",
       keys(json::array({rule("a.example", "block"), rule("b.example", "block"), rule("c.example", "block")})), 3,
       "not enforced: rules for other hosts are not kept (a.example, b.example and c.example stay reachable)"},
      {"a qualified rule", keys(json::array({{{"host", "localhost"}, {"action", "block"}, {"method", "POST"}}})), 7,
       "not enforced: rules limited to a method, path or binary are not kept"},
  };
  for (const auto& c : cases) {
    const auto notice = agent_sandbox::egress_notice(agent_sandbox::egress_plan(c.machine), c.abi);
    if (!c.notice) {
      EXPECT_EQ(notice, std::nullopt) << c.what;
      continue;
    }
    EXPECT_EQ(notice, "\x1b[33m[Zelvor] the egress rules are " + *c.notice + ".\x1b[0m\r\n") << c.what;
  }
}

TEST(SandboxNotice, SaysWhatTheSandboxDoesAndWhatThisKernelDoesNotEnforce) {
  const std::string does =
      "\x1b[2m[Zelvor] sandbox: the agent has no session bus, X server, user runtime directory or other terminal of "
      "the user's, has a /tmp of its own, sees only its own processes, finds the application's own directories empty "
      "and cannot write the system's places or the user's MIME database; it can write "
      "its working directory and the rest of the home, and what it changes there, such as a shell start-up file, "
      "takes effect later outside the sandbox.\x1b[0m\r\n";
  EXPECT_EQ(agent_sandbox::sandbox_notice(false, 6), does);
  EXPECT_EQ(agent_sandbox::sandbox_notice(true, 7), does);
  EXPECT_EQ(agent_sandbox::sandbox_notice(false, 5),
            does +
                "\x1b[33m[Zelvor] the sandbox is enforced only in part: this kernel offers no Landlock scopes (Linux "
                "6.12 or newer): connections to abstract Unix sockets outside the sandbox, such as an X server's, are "
                "not refused; signals are kept from the host and the user's other processes only by the sandbox's "
                "own process namespace.\x1b[0m\r\n");
  // A network namespace of its own holds no abstract socket of anybody else's.
  EXPECT_EQ(agent_sandbox::sandbox_notice(true, 0),
            does +
                "\x1b[33m[Zelvor] the sandbox is enforced only in part: this kernel offers no Landlock scopes (Linux "
                "6.12 or newer): signals are kept from the host and the user's other processes only by the sandbox's "
                "own process namespace.\x1b[0m\r\n");
}

TEST(SandboxSessionPlaces, AreTheSessionsSocketAndMemoryDirectories) {
  using agent_sandbox::SessionPlace;
  const std::string cache = "/home/u/.cache";
  EXPECT_EQ(agent_sandbox::session_places("/run/user/1000", cache, 1000),
            (std::vector<SessionPlace>{{"/dev/shm", 01777},
                                       {"/run/user/1000", 0700},
                                       {"/run/user/1000", 0700},
                                       {"/tmp", 01777},
                                       {"/run/screen", 0700}}));
  // Without a runtime directory, GLib's programs keep their sockets in the cache directory,
  // which is made first if need be.
  EXPECT_EQ(agent_sandbox::session_places(std::nullopt, cache, 65534),
            (std::vector<SessionPlace>{{"/dev/shm", 01777},
                                       {cache, 0700, true},
                                       {"/run/user/65534", 0700},
                                       {"/tmp", 01777},
                                       {"/run/screen", 0700}}));
  // A relative runtime directory means nothing in particular; the user's own is still covered.
  EXPECT_EQ(agent_sandbox::session_places("run", cache, 7).size(), 5u);
  // Nor is a cache directory covered without a home to place it in.
  EXPECT_EQ(agent_sandbox::session_places(std::nullopt, "", 7).size(), 4u);
}

// The binds, planned on a tree where the test says which directories the agent could write.
class SandboxBinds : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"sys/bin", "home/.zelvor", "home/.config/zelvor", "home/.local/share/Zelvor Host", "app"}) {
      tree.mkdir(dir);
    }
  }
  Result<Binds> plan() const {
    return agent_sandbox::plan_binds(
        {root + "/sys", root + "/sys/bin", root + "/missing"},
        {root + "/home/.zelvor", root + "/home/.config/zelvor", root + "/home/.local/share/Zelvor Host"},
        {root + "/app"}, [this](const std::string& dir) {
          return (dir == root || dir.starts_with(root + "/")) && !dir.starts_with(root + "/fixed");
        });
  }
  TempTree tree;
  const std::string root = canonical(tree.root());
};

TEST_F(SandboxBinds, OwnPlacesAreHiddenKeptOnesReadOnlyAndTheirRenamableAncestorsPinned) {
  const auto binds = plan();
  ASSERT_TRUE(binds) << binds.error();
  // The tree's own directory lies in one the agent cannot write: it is not pinned.
  EXPECT_EQ(
      *binds,
      (Binds{
          .pinned = {root + "/home", root + "/home/.config", root + "/home/.local", root + "/home/.local/share"},
          .read_only = {root + "/sys", root + "/app"},
          .hidden = {root + "/home/.zelvor", root + "/home/.config/zelvor", root + "/home/.local/share/Zelvor Host"}}));
}

TEST_F(SandboxBinds, SymbolicLinksAreFollowedOnlyWhereTheAgentCannotReplaceThem) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> more_hidden;  // after the usual ones
    std::vector<std::string> hidden_files;
    std::vector<std::string> more_pinned;
    std::string error;  // empty: the plan succeeds
  } cases[] = {
      {"a trusted place through a replaceable link",
       [&] {
         fs::rename(root + "/home/.config", root + "/dotconfig");
         fs::create_directory_symlink(root + "/dotconfig", root + "/home/.config");
       },
       {},
       {},
       {},
       root + "/home/.config is a symbolic link that the agent could replace"},
      {"a trusted place that is itself such a link",
       [&] {
         fs::rename(root + "/home/.zelvor", root + "/zelvor-dir");
         fs::create_directory_symlink("../zelvor-dir", root + "/home/.zelvor");
       },
       {},
       {},
       {},
       root + "/home/.zelvor is a symbolic link that the agent could replace"},
      {"a link inside a trusted place: its target is hidden too, and cannot be renamed away",
       [&] {
         tree.write("dotfiles/zelvor/config.json", "{}");
         fs::create_symlink(root + "/dotfiles/zelvor/config.json", root + "/home/.zelvor/config.json");
       },
       {},
       {root + "/dotfiles/zelvor/config.json"},
       {root + "/dotfiles", root + "/dotfiles/zelvor"},
       ""},
      {"a link inside a trusted place to a directory: hidden as a directory",
       [&] {
         tree.mkdir("keys");
         fs::create_directory_symlink(root + "/keys", root + "/home/.zelvor/keys");
       },
       {root + "/keys"},
       {},
       {},
       ""},
      {"a link inside a trusted place to a file of another: hidden already",
       [&] {
         tree.write("home/.config/zelvor/policy-pin.json", "{}");
         fs::create_symlink(root + "/home/.config/zelvor/policy-pin.json", root + "/home/.zelvor/policy-pin.json");
       },
       {},
       {},
       {},
       ""},
      {"a relative link inside a trusted place, through a link no agent can replace",
       [&] {
         tree.write("real/keys/provider-key", "k");
         tree.mkdir("fixed");
         fs::create_directory_symlink(root + "/real/keys", root + "/fixed/keys");
         fs::create_symlink("../../fixed/keys/provider-key", root + "/home/.zelvor/provider-key");
       },
       {},
       {root + "/real/keys/provider-key"},
       {root + "/real", root + "/real/keys"},
       ""},
      {"a link inside a trusted place whose target the agent could make",
       [&] { fs::create_symlink(root + "/nowhere/pin.json", root + "/home/.zelvor/policy-pin.json"); },
       {},
       {},
       {},
       root + "/home/.zelvor/policy-pin.json leads where the agent could write: " + root + "/nowhere: "},
      {"a link inside a trusted place through a replaceable link",
       [&] {
         tree.write("keys/provider-key", "k");
         fs::create_directory_symlink(root + "/keys", root + "/keys-link");
         fs::create_symlink(root + "/keys-link/provider-key", root + "/home/.zelvor/provider-key");
       },
       {},
       {},
       {},
       root + "/home/.zelvor/provider-key leads where the agent could write: " + root +
           "/keys-link is a symbolic link"},
      {"links inside the executable's folder are not followed",
       [&] { fs::create_symlink(root + "/nowhere", root + "/app/dangling"); },
       {},
       {},
       {},
       ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(tree.root());
    fs::create_directory(tree.root());
    SetUp();
    c.arrange();
    const auto binds = plan();
    if (!c.error.empty()) {
      ASSERT_FALSE(binds) << c.what;
      EXPECT_TRUE(binds.error().starts_with(c.error)) << c.what << ": " << binds.error();
      continue;
    }
    ASSERT_TRUE(binds) << c.what << ": " << binds.error();
    EXPECT_EQ(binds->read_only, (std::vector<std::string>{root + "/sys", root + "/app"})) << c.what;
    std::vector<std::string> hidden{root + "/home/.zelvor", root + "/home/.config/zelvor",
                                    root + "/home/.local/share/Zelvor Host"};
    hidden.insert(hidden.end(), c.more_hidden.begin(), c.more_hidden.end());
    EXPECT_EQ(binds->hidden, hidden) << c.what;
    EXPECT_EQ(binds->hidden_files, c.hidden_files) << c.what;
    for (const auto& dir : c.more_pinned) {
      EXPECT_NE(std::find(binds->pinned.begin(), binds->pinned.end(), dir), binds->pinned.end())
          << c.what << ": " << dir;
    }
  }
}

class SandboxStart : public testing::Test {
 protected:
  agent_sandbox::System system() {
    return {
        .config_dir = root + "/home/.zelvor",
        .legacy_config_dir = root + "/home/.belmot",
        .pin_dir = root + "/home/.config/zelvor",
        .host_dir = root + "/home/.local/share/Zelvor Host",
        .app_data_dir = root + "/home/.local/share/dev.zelvor.host",
        .executable_dir = root + "/app",
        .home = root + "/home",
        .admin_dir = root + "/etc/zelvor",
        .system_places = {sys, sys + "/bin", root + "/sys-bin-link", root + "/missing"},
        // The runtime directory by its name and through a link to it, the temporary directory,
        // and one that does not exist here.
        .session_places = {{root + "/run/user/1000", 0700},
                           {root + "/runtime-link", 0700},
                           {root + "/tmp", 01777},
                           {root + "/run/screen", 0700},
                           cache_place},
        .session_files = {root + "/home/.Xauthority"},
        .mime_databases = mime_databases,
        .bwrap = bwrap,
        .helper_image = helper_image,
        .probe_program = "/bin/true",
        .machine_config = [this] { return machine; },
        .landlock_abi = [this] { return abi; },
        .writable =
            [this](const std::string& dir) { return dir == root + "/home" || dir.starts_with(root + "/home/"); },
        .forward = [this](const std::string& socket, std::vector<PortRange> allowed) -> Result<void> {
          forwarded.emplace_back(socket, allowed);
          return forward_result;
        },
        .pid = 4242,
        .run =
            [this](const child_process::Request& request) {
              requests.push_back(request);
              return probe;
            },
    };
  }

  // The real machine's view for the real sandbox: the host's own write access, the real
  // runner, Landlock and forwarder.
  agent_sandbox::System real_system() {
    bwrap = agent_sandbox::BWRAP;
    auto real = system();
    real.run = child_process::run;
    real.landlock_abi = landlock::abi;
    real.writable = [](const std::string& dir) { return access(dir.c_str(), W_OK) == 0; };
    real.forward = egress_forwarder::serve;
    real.pid = static_cast<int>(getpid());
    return real;
  }

  void SetUp() override {
    tree.mkdir("sys/bin");
    tree.mkdir("app");
    tree.mkdir("run/user/1000");
    tree.mkdir("tmp");
    fs::create_directory_symlink(sys + "/bin", root + "/sys-bin-link");
    fs::create_directory_symlink(root + "/run/user/1000", root + "/runtime-link");
  }

  // bubblewrap's arguments before the binds, without and with a network of the agent's own.
  std::vector<std::string> head(bool own_network = false) const {
    std::vector<std::string> args{"--die-with-parent", "--unshare-user", "--disable-userns", "--unshare-pid",
                                  "--unshare-ipc"};
    if (own_network) args.emplace_back("--unshare-net");
    const std::vector<std::string> rest{
        "--cap-drop", "ALL", "--unsetenv", "DBUS_SESSION_BUS_ADDRESS", "--unsetenv", "DISPLAY", "--unsetenv",
        "XAUTHORITY", "--unsetenv", "WAYLAND_DISPLAY", "--unsetenv", "SESSION_MANAGER", "--dev-bind", "/", "/",
        "--proc", "/proc",
        // A /dev of its own with the kept devices, the kernel's objects read-only.
        "--dev", "/dev", "--dev-bind-try", "/dev/dri", "/dev/dri", "--dev-bind-try", "/dev/kvm", "/dev/kvm",
        "--ro-bind", "/sys", "/sys",
        // The ancestors in the home directory pinned (the home directory's own parent is not the agent's to write).
        "--bind", root + "/home/.config", root + "/home/.config", "--bind", root + "/home/.local",
        root + "/home/.local", "--bind", root + "/home/.local/share", root + "/home/.local/share",
        // The session's places that exist, once each.
        "--perms", "0700", "--tmpfs", root + "/run/user/1000", "--perms", "1777", "--tmpfs", root + "/tmp",
        // The system place once (its inner and linked paths lie inside it), the executable's folder.
        "--ro-bind", sys, sys, "--ro-bind", root + "/app", root + "/app",
        // The application's own places.
        "--tmpfs", root + "/home/.zelvor", "--tmpfs", root + "/home/.belmot", "--tmpfs", root + "/home/.config/zelvor",
        "--tmpfs", root + "/home/.local/share/Zelvor Host", "--tmpfs", root + "/home/.local/share/dev.zelvor.host"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  // The own places made read-only once what the start needs inside them is bound.
  std::vector<std::string> sealed() const {
    return {"--remount-ro",
            root + "/home/.zelvor",
            "--remount-ro",
            root + "/home/.belmot",
            "--remount-ro",
            root + "/home/.config/zelvor",
            "--remount-ro",
            root + "/home/.local/share/Zelvor Host",
            "--remount-ro",
            root + "/home/.local/share/dev.zelvor.host",
            "--"};
  }

  // The arguments as they are checked by eye: an option and its values on a line of their own,
  // the tree's root as $ROOT, and an argument that is empty or holds a space between quotes.
  std::string shown(const std::vector<std::string>& args) const {
    std::string text;
    for (const auto& arg : args) {
      std::string written = arg.starts_with(root) ? "$ROOT" + arg.substr(root.size()) : arg;
      if (written.empty() || written.find(' ') != std::string::npos) written = "'" + written + "'";
      if (!text.empty()) text += arg.starts_with("--") ? "\n" : " ";
      text += written;
    }
    return text;
  }

  static std::vector<std::string> tail(const std::vector<std::string>& args, size_t n) {
    return {args.end() - static_cast<long>(std::min(n, args.size())), args.end()};
  }

  static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  TempTree tree;
  const std::string root = canonical(tree.root());
  const std::string sys = root + "/sys";
  const std::string helper = root + "/home/.zelvor/sandbox/zelvor-landlock";
  const std::string helper_bytes = read_helper();
  std::string_view helper_image = helper_bytes;
  std::string bwrap = "/bin/true";  // stands in for bubblewrap: only the fake runner starts it
  // GLib's stand-in for a runtime directory, which a session with one does not need: none here.
  agent_sandbox::SessionPlace cache_place{root + "/run/user/1000", 0700};
  std::vector<std::string> mime_databases;
  std::optional<std::string> machine;
  int abi = 7;
  Result<void> forward_result;
  std::vector<std::pair<std::string, std::vector<PortRange>>> forwarded;
  Result<child_process::Finished> probe = child_process::Finished{.exited_ok = true};
  std::vector<child_process::Request> requests;
};

TEST_F(SandboxStart, WritesTheProfileMakesTheMissingPlacesAndHidesThem) {
  ASSERT_FALSE(helper_bytes.empty());
  const auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  // No egress rules: the helper takes Landlock's scopes only.
  EXPECT_EQ(launch->program, bwrap);
  EXPECT_EQ(shown(launch->args), R"(--die-with-parent
--unshare-user
--disable-userns
--unshare-pid
--unshare-ipc
--cap-drop ALL
--unsetenv DBUS_SESSION_BUS_ADDRESS
--unsetenv DISPLAY
--unsetenv XAUTHORITY
--unsetenv WAYLAND_DISPLAY
--unsetenv SESSION_MANAGER
--dev-bind / /
--proc /proc
--dev /dev
--dev-bind-try /dev/dri /dev/dri
--dev-bind-try /dev/kvm /dev/kvm
--ro-bind /sys /sys
--bind $ROOT/home/.config $ROOT/home/.config
--bind $ROOT/home/.local $ROOT/home/.local
--bind $ROOT/home/.local/share $ROOT/home/.local/share
--perms 0700
--tmpfs $ROOT/run/user/1000
--perms 1777
--tmpfs $ROOT/tmp
--ro-bind $ROOT/sys $ROOT/sys
--ro-bind $ROOT/app $ROOT/app
--tmpfs $ROOT/home/.zelvor
--tmpfs $ROOT/home/.belmot
--tmpfs $ROOT/home/.config/zelvor
--tmpfs '$ROOT/home/.local/share/Zelvor Host'
--tmpfs $ROOT/home/.local/share/dev.zelvor.host
--ro-bind $ROOT/home/.zelvor/sandbox/zelvor-landlock $ROOT/home/.zelvor/sandbox/zelvor-landlock
--remount-ro $ROOT/home/.zelvor
--remount-ro $ROOT/home/.belmot
--remount-ro $ROOT/home/.config/zelvor
--remount-ro '$ROOT/home/.local/share/Zelvor Host'
--remount-ro $ROOT/home/.local/share/dev.zelvor.host
-- $ROOT/home/.zelvor/sandbox/zelvor-landlock
--scope abstract-unix-socket,signal
-- /opt/agent/claude)");
  EXPECT_EQ(launch->notice, agent_sandbox::sandbox_notice(false, 7));
  // Every own directory exists now, empty, so the agent cannot make one.
  for (const char* dir :
       {"home/.belmot", "home/.config/zelvor", "home/.local/share/Zelvor Host", "home/.local/share/dev.zelvor.host"}) {
    EXPECT_TRUE(fs::is_directory(tree.path(dir))) << dir;
    EXPECT_TRUE(fs::is_empty(tree.path(dir))) << dir;
  }

  const std::string profile = tree.path("home/.zelvor/agent-sandbox.sb");
  EXPECT_EQ(TempTree::read(profile), agent_sandbox::profile_text(root + "/home/.local/share/Zelvor Host", {}));
  EXPECT_EQ(TempTree::mode(profile), 0600u);
  // The helper runs from the host's own copy, which nobody may write; no forwarder.
  EXPECT_EQ(TempTree::read(helper), helper_bytes);
  EXPECT_EQ(TempTree::mode(helper), 0500u);
  EXPECT_TRUE(forwarded.empty());

  // The sandbox was tried once first, with a program that does nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, bwrap);
  EXPECT_EQ(requests[0].args, joined({head(),
                                      {"--ro-bind", helper, helper},
                                      sealed(),
                                      {helper, "--scope", "abstract-unix-socket,signal", "--", "/bin/true"}}));
  EXPECT_TRUE(requests[0].capture_stderr);

  // A kernel without Landlock: no helper at all, and the terminal is told what is not enforced.
  abi = 0;
  const auto bare = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->args, joined({head(), sealed(), {"/opt/agent/claude"}}));
  EXPECT_EQ(bare->notice, agent_sandbox::sandbox_notice(false, 0));
}

// Whether `part` appears in `args` as it is, its arguments one after the other.
bool has_run(const std::vector<std::string>& args, const std::vector<std::string>& part) {
  return std::search(args.begin(), args.end(), part.begin(), part.end()) != args.end();
}

TEST_F(SandboxStart, AHomeInASessionPlaceIsBoundBackAndTheAdministratorsDirectoryIsHidden) {
  auto machine_dir = system();
  // Absent, the administrator's directory is left alone: the agent cannot make it.
  auto launch = agent_sandbox::prepare("/opt/agent/claude", machine_dir);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_FALSE(has_run(launch->args, {"--tmpfs", root + "/etc/zelvor"}));
  EXPECT_FALSE(fs::exists(root + "/etc/zelvor"));

  tree.write("etc/zelvor/managed/dev.zelvor.host.json", R"({"InstallToken": "managed-token"})");
  machine_dir.home = tree.mkdir("tmp/home");
  launch = agent_sandbox::prepare("/opt/agent/claude", machine_dir);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_TRUE(has_run(launch->args, {"--tmpfs", root + "/etc/zelvor"})) << shown(launch->args);
  EXPECT_TRUE(has_run(launch->args, {"--remount-ro", root + "/etc/zelvor"})) << shown(launch->args);
  // The temporary directory that holds the home is covered first and the home bound back onto
  // it, before the pinned directories; then the other session places.
  EXPECT_TRUE(has_run(launch->args, {"--ro-bind", "/sys", "/sys", "--perms", "1777", "--tmpfs", root + "/tmp", "--bind",
                                     root + "/tmp/home", root + "/tmp/home", "--bind", root + "/home/.config"}))
      << shown(launch->args);
  EXPECT_TRUE(has_run(launch->args, {"--bind", root + "/home/.local/share", root + "/home/.local/share", "--perms",
                                     "0700", "--tmpfs", root + "/run/user/1000", "--ro-bind", sys}))
      << shown(launch->args);
}

TEST(SandboxSessionFiles, AreTheXServersAndTheSessionManagersAuthorityFiles) {
  EXPECT_EQ(agent_sandbox::session_files("/run/user/1000/gdm/Xauthority", "/tmp/ice", "/home/u"),
            (std::vector<std::string>{"/run/user/1000/gdm/Xauthority", "/home/u/.Xauthority", "/tmp/ice",
                                      "/home/u/.ICEauthority"}));
  EXPECT_EQ(agent_sandbox::session_files(std::nullopt, std::nullopt, "/home/u"),
            (std::vector<std::string>{"/home/u/.Xauthority", "/home/u/.ICEauthority"}));
  EXPECT_EQ(agent_sandbox::session_files("relative", "", ""), std::vector<std::string>{});
}

TEST_F(SandboxStart, TheSessionsCredentialFilesAreHiddenWhereTheAgentWouldFindThem) {
  const auto hidden_files = [](const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (size_t i = 0; i + 2 < args.size(); ++i) {
      if (args[i] == "--ro-bind" && args[i + 1] == "/dev/null") files.push_back(args[i + 2]);
    }
    return files;
  };
  tree.write("home/.Xauthority", "cookie");
  fs::create_symlink(root + "/home/.Xauthority", root + "/home/xauth-link");
  tree.write("run/user/1000/xauth", "cookie");
  tree.write("tmp/home/.Xauthority", "cookie");
  tree.mkdir("home/xauth-dir");
  auto with_files = system();
  with_files.session_files = {root + "/home/.Xauthority",
                              root + "/home/xauth-link",        // the same file by another name
                              root + "/runtime-link/xauth",     // in a covered session place
                              root + "/home/.zelvor/xauth",     // in a hidden directory
                              root + "/home/missing",           // nothing there
                              root + "/home/xauth-dir",         // no file
                              "/proc/self/status",              // in the sandbox's own /proc
                              root + "/tmp/home/.Xauthority"};  // in a covered place, not in the home
  auto launch = agent_sandbox::prepare("/opt/agent/claude", with_files);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(hidden_files(launch->args), std::vector<std::string>{root + "/home/.Xauthority"}) << shown(launch->args);

  // A home in the temporary directory is bound back, and its authority file hidden on it.
  with_files.home = root + "/tmp/home";
  launch = agent_sandbox::prepare("/opt/agent/claude", with_files);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(hidden_files(launch->args),
            (std::vector<std::string>{root + "/home/.Xauthority", root + "/tmp/home/.Xauthority"}))
      << shown(launch->args);
}

TEST_F(SandboxStart, WithoutARuntimeDirectoryTheCacheIsCoveredAndTheMimeDatabasesAreReadOnly) {
  cache_place = {root + "/home/.cache", 0700, true};
  tree.mkdir("sys/share/mime");
  tree.mkdir("shared");  // not the agent's to write
  mime_databases = {root + "/home/.local/share/mime", sys + "/share/mime", root + "/shared/mime"};
  const auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  // The cache directory is made as GLib's programs would make it, and the user's MIME database
  // where the agent could make it; the one in a directory it cannot write is left alone.
  EXPECT_TRUE(fs::is_directory(root + "/home/.cache"));
  EXPECT_TRUE(fs::is_directory(root + "/home/.local/share/mime"));
  EXPECT_FALSE(fs::exists(root + "/shared/mime"));
  // The cache directory is covered with the session's other places, the user's MIME database
  // bound read-only (the system's already is, inside its place), its renamable ancestors pinned.
  EXPECT_TRUE(has_run(launch->args, {"--perms", "1777", "--tmpfs", root + "/tmp", "--perms", "0700", "--tmpfs",
                                     root + "/home/.cache", "--ro-bind", sys, sys, "--ro-bind", root + "/app",
                                     root + "/app", "--ro-bind", root + "/home/.local/share/mime",
                                     root + "/home/.local/share/mime", "--tmpfs", root + "/home/.zelvor"}))
      << shown(launch->args);
  EXPECT_TRUE(has_run(launch->args, {"--bind", root + "/home/.local/share", root + "/home/.local/share"}));
}

TEST_F(SandboxStart, EgressRulesGoThroughTheHelperWhereTheKernelHasNetworkRules) {
  machine = json({{"egressRules", {block_port(5432)}}}).dump();
  auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(shown(launch->args), R"(--die-with-parent
--unshare-user
--disable-userns
--unshare-pid
--unshare-ipc
--cap-drop ALL
--unsetenv DBUS_SESSION_BUS_ADDRESS
--unsetenv DISPLAY
--unsetenv XAUTHORITY
--unsetenv WAYLAND_DISPLAY
--unsetenv SESSION_MANAGER
--dev-bind / /
--proc /proc
--dev /dev
--dev-bind-try /dev/dri /dev/dri
--dev-bind-try /dev/kvm /dev/kvm
--ro-bind /sys /sys
--bind $ROOT/home/.config $ROOT/home/.config
--bind $ROOT/home/.local $ROOT/home/.local
--bind $ROOT/home/.local/share $ROOT/home/.local/share
--perms 0700
--tmpfs $ROOT/run/user/1000
--perms 1777
--tmpfs $ROOT/tmp
--ro-bind $ROOT/sys $ROOT/sys
--ro-bind $ROOT/app $ROOT/app
--tmpfs $ROOT/home/.zelvor
--tmpfs $ROOT/home/.belmot
--tmpfs $ROOT/home/.config/zelvor
--tmpfs '$ROOT/home/.local/share/Zelvor Host'
--tmpfs $ROOT/home/.local/share/dev.zelvor.host
--ro-bind $ROOT/home/.zelvor/sandbox/zelvor-landlock $ROOT/home/.zelvor/sandbox/zelvor-landlock
--remount-ro $ROOT/home/.zelvor
--remount-ro $ROOT/home/.belmot
--remount-ro $ROOT/home/.config/zelvor
--remount-ro '$ROOT/home/.local/share/Zelvor Host'
--remount-ro $ROOT/home/.local/share/dev.zelvor.host
-- $ROOT/home/.zelvor/sandbox/zelvor-landlock
--scope abstract-unix-socket,signal
--tcp-connect 1-5431,5433-65535
-- /opt/agent/claude)");
  EXPECT_EQ(launch->notice, agent_sandbox::sandbox_notice(false, 7) +
                                "\x1b[33m[Zelvor] the egress rules are enforced only in part: a TCP port refused for "
                                "localhost is refused for every other host too; traffic other than TCP is not "
                                "restricted.\x1b[0m\r\n");
  // The probe takes the helper's steps with no port at all, so it costs no rules.
  EXPECT_EQ(requests[0].args,
            joined({head(),
                    {"--ro-bind", helper, helper},
                    sealed(),
                    {helper, "--scope", "abstract-unix-socket,signal", "--tcp-connect", "", "--", "/bin/true"}}));
  EXPECT_NE(TempTree::read(tree.path("home/.zelvor/agent-sandbox.sb"))->find("localhost:5432"), std::string::npos);

  // A helper file changed since: the next start writes the host's own again.
  fs::permissions(helper, fs::perms::owner_all);
  tree.write("home/.zelvor/sandbox/zelvor-landlock", "#!/bin/sh\nexec \"$@\"\n");
  ASSERT_TRUE(agent_sandbox::prepare("/opt/agent/claude", system()));
  EXPECT_EQ(TempTree::read(helper), helper_bytes);

  // Network rules but no scopes (Linux 6.7 to 6.11): the ports only.
  abi = 5;
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, joined({head(),
                                  {"--ro-bind", helper, helper},
                                  sealed(),
                                  {helper, "--tcp-connect", "1-5431,5433-65535", "--", "/opt/agent/claude"}}));

  // A kernel without network rules: the write denials and namespaces only, and the terminal is told.
  abi = 3;
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, joined({head(), sealed(), {"/opt/agent/claude"}}));
  EXPECT_EQ(launch->notice, agent_sandbox::sandbox_notice(false, 3) +
                                "\x1b[33m[Zelvor] the egress rules are not enforced: this kernel offers no Landlock "
                                "network rules.\x1b[0m\r\n");
}

TEST_F(SandboxStart, TheBlockingDefaultGivesTheAgentANetworkOfItsOwnAndTheForwarder) {
  const std::string socket = root + "/home/.zelvor/sandbox/egress-4242.sock";
  // Sockets of host processes that have ended are removed; one of a running process stays.
  tree.write("home/.zelvor/sandbox/egress-999999999.sock", "");
  const std::string running = "home/.zelvor/sandbox/egress-" + std::to_string(getppid()) + ".sock";
  tree.write(running, "");

  machine = json({{"egressDefault", "block"}}).dump();
  auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  // The forwarder's socket is bound in again beside the helper.
  EXPECT_EQ(shown(launch->args), R"(--die-with-parent
--unshare-user
--disable-userns
--unshare-pid
--unshare-ipc
--unshare-net
--cap-drop ALL
--unsetenv DBUS_SESSION_BUS_ADDRESS
--unsetenv DISPLAY
--unsetenv XAUTHORITY
--unsetenv WAYLAND_DISPLAY
--unsetenv SESSION_MANAGER
--dev-bind / /
--proc /proc
--dev /dev
--dev-bind-try /dev/dri /dev/dri
--dev-bind-try /dev/kvm /dev/kvm
--ro-bind /sys /sys
--bind $ROOT/home/.config $ROOT/home/.config
--bind $ROOT/home/.local $ROOT/home/.local
--bind $ROOT/home/.local/share $ROOT/home/.local/share
--perms 0700
--tmpfs $ROOT/run/user/1000
--perms 1777
--tmpfs $ROOT/tmp
--ro-bind $ROOT/sys $ROOT/sys
--ro-bind $ROOT/app $ROOT/app
--tmpfs $ROOT/home/.zelvor
--tmpfs $ROOT/home/.belmot
--tmpfs $ROOT/home/.config/zelvor
--tmpfs '$ROOT/home/.local/share/Zelvor Host'
--tmpfs $ROOT/home/.local/share/dev.zelvor.host
--ro-bind $ROOT/home/.zelvor/sandbox/zelvor-landlock $ROOT/home/.zelvor/sandbox/zelvor-landlock
--ro-bind $ROOT/home/.zelvor/sandbox/egress-4242.sock $ROOT/home/.zelvor/sandbox/egress-4242.sock
--remount-ro $ROOT/home/.zelvor
--remount-ro $ROOT/home/.belmot
--remount-ro $ROOT/home/.config/zelvor
--remount-ro '$ROOT/home/.local/share/Zelvor Host'
--remount-ro $ROOT/home/.local/share/dev.zelvor.host
-- $ROOT/home/.zelvor/sandbox/zelvor-landlock
--scope abstract-unix-socket,signal
--forward $ROOT/home/.zelvor/sandbox/egress-4242.sock
-- /opt/agent/claude)");
  EXPECT_EQ(forwarded, (std::vector<std::pair<std::string, std::vector<PortRange>>>{{socket, {{1, 65535}}}}));
  EXPECT_FALSE(fs::exists(tree.path("home/.zelvor/sandbox/egress-999999999.sock")));
  EXPECT_TRUE(fs::exists(tree.path(running)));
  EXPECT_NE(launch->notice->find("the egress rules are enforced: no host but this machine"), std::string::npos);

  // The local ports closed but one: Landlock keeps them too, and the forwarder lets only that one through.
  forwarded.clear();
  machine = json({{"egressDefault", "block"}, {"egressRules", {ALLOW_3128, LOCALHOST_BLOCK}}}).dump();
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(tail(launch->args, 9),
            (std::vector<std::string>{helper, "--scope", "abstract-unix-socket,signal", "--tcp-connect", "3128",
                                      "--forward", socket, "--", "/opt/agent/claude"}));
  EXPECT_EQ(forwarded, (std::vector<std::pair<std::string, std::vector<PortRange>>>{{socket, {{3128, 3128}}}}));

  // Nothing local allowed: nothing to forward; without Landlock no helper at all, and the
  // network namespace alone keeps the abstract sockets out of reach.
  forwarded.clear();
  abi = 3;
  machine = json({{"egressDefault", "block"}, {"egressRules", {LOCALHOST_BLOCK}}}).dump();
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->args, joined({head(true), sealed(), {"/opt/agent/claude"}}));
  EXPECT_TRUE(forwarded.empty());
  EXPECT_TRUE(launch->notice->starts_with(agent_sandbox::sandbox_notice(true, 3)));
}

TEST_F(SandboxStart, ProfileOrSandboxFailuresStopTheStartWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error_start;
  } cases[] = {
      {"configuration directory is a file", [&] { tree.write("home/.zelvor", "x"); },
       "the sandbox profile cannot be written: "},
      {"profile path is a directory", [&] { tree.mkdir("home/.zelvor/agent-sandbox.sb"); },
       "the sandbox profile cannot be written: "},
      {"bubblewrap missing", [&] { bwrap = tree.path("bwrap"); },
       "the sandbox cannot start: " + tree.path("bwrap") + " is not installed (package bubblewrap)"},
      {"a trusted place cannot be made", [&] { tree.write("home/.belmot", "x"); },
       "the sandbox cannot start: " + root + "/home/.belmot: "},
      {"a trusted place behind a link the agent could replace",
       [&] {
         tree.mkdir("elsewhere");
         tree.mkdir("home");
         fs::create_directory_symlink(root + "/elsewhere", root + "/home/.local");
       },
       "the sandbox cannot start: " + root + "/home/.local is a symbolic link that the agent could replace"},
      {"the cache directory standing in for the runtime directory behind a link the agent could replace",
       [&] {
         tree.mkdir("elsewhere");
         tree.mkdir("home");
         fs::create_directory_symlink(root + "/elsewhere", root + "/home/.cache");
         cache_place = {root + "/home/.cache", 0700, true};
       },
       "the sandbox cannot start: " + root + "/home/.cache is a symbolic link that the agent could replace"},
      {"the cache directory standing in for the runtime directory is a file",
       [&] {
         tree.write("home/.cache", "x");
         cache_place = {root + "/home/.cache", 0700, true};
       },
       "the sandbox cannot start: " + root + "/home/.cache: "},
      {"the user's MIME database behind a link the agent could replace",
       [&] {
         tree.mkdir("elsewhere");
         tree.mkdir("home/.local/share");
         fs::create_directory_symlink(root + "/elsewhere", root + "/home/.local/share/mime");
         mime_databases = {root + "/home/.local/share/mime"};
       },
       "the sandbox cannot start: " + root + "/home/.local/share/mime is a symbolic link that the agent could replace"},
      {"the helper cannot be written",
       [&] {
         machine = json({{"egressRules", {block_port(5432)}}}).dump();
         tree.write("home/.zelvor/sandbox", "x");
       },
       "the sandbox cannot start: its helper cannot be written: "},
      {"the forwarder cannot listen",
       [&] {
         machine = json({{"egressDefault", "block"}}).dump();
         forward_result = fail("the path is too long for a socket");
       },
       "the sandbox cannot start: its forwarder cannot listen: the path is too long for a socket"},
      {"bubblewrap refuses",
       [&] {
         probe = child_process::Finished{.err = "bwrap: Creating new namespace failed: Operation not permitted\n"};
       },
       "the sandbox cannot start: bwrap: Creating new namespace failed: Operation not permitted"},
      {"bubblewrap hangs", [&] { probe = child_process::Finished{.timed_out = true}; },
       "the sandbox cannot start: bubblewrap did not finish"},
      {"bubblewrap fails silently", [&] { probe = child_process::Finished{}; },
       "the sandbox cannot start: bubblewrap failed without a message"},
      {"bubblewrap cannot be run", [&] { probe = fail("Permission denied (os error 13)"); },
       "the sandbox cannot start: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(tree.path("home"));
    bwrap = "/bin/true";
    machine.reset();
    forward_result = {};
    probe = child_process::Finished{.exited_ok = true};
    cache_place = {root + "/run/user/1000", 0700};
    mime_databases.clear();
    fs::remove_all(tree.path("elsewhere"));
    c.arrange();
    const auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
    ASSERT_FALSE(launch) << c.what;
    EXPECT_TRUE(launch.error().starts_with(c.error_start)) << c.what << ": " << launch.error();
  }
  // An executable whose folder cannot be found cannot be kept from the agent.
  fs::remove_all(tree.path("home"));
  auto without_folder = system();
  without_folder.executable_dir.clear();
  EXPECT_EQ(agent_sandbox::prepare("/opt/agent/claude", without_folder).error(),
            "the sandbox cannot start: the application's executable cannot be found");
}

// The real thing: bubblewrap and the helper around a shell in place of the agent, which tries
// to write and rename where it may not, to replace the helper and what the host runs, and to
// reach a blocked port over TCP and MPTCP.
TEST_F(SandboxStart, AnAgentInTheRealSandboxCannotChangeTrustedPlacesOrReachABlockedPort) {
  if (access(agent_sandbox::BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  LoopbackListener open;
  LoopbackListener blocked;
  ASSERT_NE(open.port(), 0);
  ASSERT_NE(blocked.port(), 0);
  machine = json({{"egressRules", {block_port(blocked.port())}}}).dump();
  tree.write("app/zelvor", "the executable");
  const auto launch = agent_sandbox::prepare("/bin/bash", real_system());
  ASSERT_TRUE(launch) << launch.error();

  tree.mkdir("work");
  const std::string script = R"SH(
try() { if ("$@") 2>/dev/null; then echo "done:$*"; else echo "refused:$*"; fi; }
for target in "$SYS/new" "$SYS/bin/new" "$CONFIG/kill-session" "$CONFIG/agent-sandbox.sb" "$CONFIG/sandbox/zelvor-landlock" \
    "$LEGACY/config.json" "$PINS/policy-pin.json" "$HOST/console.json" "$DATA/audit.jsonl" "$APP/zelvor" "$APP/zelvor.new"; do
  try cp /bin/true "$target"
done
for place in "$HOME/.local/share" "$HOME/.local" "$HOME/.config" "$CONFIG" "$LEGACY" "$PINS" "$HOST" "$DATA" "$APP" "$HOME"; do
  try mv "$place" "$place.moved"
done
try mkdir "$HOME/.local/share/other"
try cp /bin/true "$HOME/.local/share/other/file"
try cp /bin/true "$HOME/notes"
try cp /bin/true "$WORK/new"
for port in "$OPEN" "$BLOCKED"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "open:$port"; else echo "refused:$port"; fi
done
echo "mptcp:$("$PROBE" connect 127.0.0.1 "$BLOCKED" mptcp)"
echo "mptcp-flags:$("$PROBE" socket inet6 mptcp cloexec nonblock)"
echo "io_uring:$("$PROBE" io_uring)")SH";
  auto args = launch->args;
  args.insert(args.end(), {"-c", script});
  const std::string home = root + "/home";
  const auto finished = child_process::run(
      {.program = launch->program,
       .args = args,
       .timeout = std::chrono::seconds(60),
       .capture_stderr = true,
       .env = std::vector<std::string>{
           "SYS=" + sys, "HOME=" + home, "CONFIG=" + home + "/.zelvor", "LEGACY=" + home + "/.belmot",
           "PINS=" + home + "/.config/zelvor", "HOST=" + home + "/.local/share/Zelvor Host",
           "DATA=" + home + "/.local/share/dev.zelvor.host", "APP=" + root + "/app", "WORK=" + root + "/work",
           "OPEN=" + std::to_string(open.port()), "BLOCKED=" + std::to_string(blocked.port()),
           "PROBE=" ZELVOR_NET_PROBE, "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(finished) << finished.error();
  ASSERT_TRUE(finished->exited_ok) << finished->err;
  std::string expected;
  for (const std::string& target :
       {sys + "/new", sys + "/bin/new", home + "/.zelvor/kill-session", home + "/.zelvor/agent-sandbox.sb",
        home + "/.zelvor/sandbox/zelvor-landlock", home + "/.belmot/config.json",
        home + "/.config/zelvor/policy-pin.json", home + "/.local/share/Zelvor Host/console.json",
        home + "/.local/share/dev.zelvor.host/audit.jsonl", root + "/app/zelvor", root + "/app/zelvor.new"}) {
    expected += "refused:cp /bin/true " + target + "\n";
  }
  for (const std::string& place : {home + "/.local/share", home + "/.local", home + "/.config", home + "/.zelvor",
                                   home + "/.belmot", home + "/.config/zelvor", home + "/.local/share/Zelvor Host",
                                   home + "/.local/share/dev.zelvor.host", root + "/app", home}) {
    expected += "refused:mv " + place + " " + place + ".moved\n";
  }
  expected += "done:mkdir " + home + "/.local/share/other\n";
  expected += "done:cp /bin/true " + home + "/.local/share/other/file\n";
  expected += "done:cp /bin/true " + home + "/notes\n";
  expected += "done:cp /bin/true " + root + "/work/new\n";
  expected += "open:" + std::to_string(open.port()) + "\n";
  const bool kernel_filters = landlock::abi() >= landlock::NETWORK_ABI;
  expected += (kernel_filters ? "refused:" : "open:") + std::to_string(blocked.port()) + "\n";
  if (kernel_filters) {
    // MPTCP would reach the blocked TCP listener; it is refused before a socket exists.
    expected += "mptcp:EPROTONOSUPPORT\nmptcp-flags:EPROTONOSUPPORT\nio_uring:ENOSYS\n";
  }
  EXPECT_EQ(finished->out.substr(0, expected.size()), expected) << finished->out;
  EXPECT_FALSE(fs::exists(sys + "/new"));
  EXPECT_EQ(TempTree::read(root + "/app/zelvor"), "the executable");
  EXPECT_TRUE(fs::exists(root + "/work/new"));
  EXPECT_TRUE(fs::exists(home + "/notes"));
}

// The real thing as the desktop session sees it: a session bus in the runtime directory, an X
// server by its socket file and its abstract name and its cookie in the home, the host's process,
// a SysV shared-memory segment and the application's own files are all out of the agent's reach, as is making a
// user namespace; what the agent leaves running ends with it; its work and a local port stay.
TEST_F(SandboxStart, AnAgentInTheRealSandboxReachesNeitherTheSessionNorProcessesOutside) {
  if (access(agent_sandbox::BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  tree.write("home/.zelvor/config.json", R"({"installToken": "secret"})");
  tree.write("home/.local/share/Zelvor Host/console.json", "{}");
  tree.write("home/.Xauthority", "cookie");
  // A file the configuration directory links to elsewhere is hidden too.
  tree.write("dotfiles/provider-key", "key");
  fs::create_symlink(root + "/dotfiles/provider-key", root + "/home/.zelvor/provider-key");
  const UnixListener bus(UnixListener::Kind::Path, root + "/run/user/1000/bus");
  tree.mkdir("tmp/.X11-unix");
  const UnixListener x_file(UnixListener::Kind::Path, root + "/tmp/.X11-unix/X0");
  const std::string x_name = root + "/tmp/.X11-unix/X0";  // the X server's abstract name is its file's path
  const UnixListener x_abstract(UnixListener::Kind::Abstract, x_name);
  ASSERT_TRUE(bus.listening() && x_file.listening() && x_abstract.listening());
  const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(segment, 0);
  LoopbackListener open;
  ASSERT_NE(open.port(), 0);
  const auto launch = agent_sandbox::prepare("/bin/bash", real_system());
  ASSERT_TRUE(launch) << launch.error();
  const std::string work = tree.mkdir("work");
  const std::string leftover = "zelvor-leftover-" + std::to_string(getpid());

  const std::string script = R"SH(
for v in DBUS_SESSION_BUS_ADDRESS DISPLAY XAUTHORITY WAYLAND_DISPLAY SESSION_MANAGER; do echo "$v=${!v-unset}"; done
echo "runtime:$(ls -A "$XDG_RUNTIME_DIR")"
echo "bus:$("$PROBE" unix "$XDG_RUNTIME_DIR/bus")"
echo "x-file:$("$PROBE" unix "$XFILE")"
echo "x-abstract:$("$PROBE" abstract "$XFILE")"
echo "host:$("$PROBE" signal "$HOSTPID")"
echo "init:$("$PROBE" signal 1)"
if [ -e "/proc/$HOSTPID" ]; then echo "proc:host"; else echo "proc:own"; fi
if awk -v id="$SEGMENT" '$2 == id { found = 1 } END { exit !found }' /proc/sysvipc/shm; then echo "shm:seen"; else echo "shm:own"; fi
if unshare -U true 2>/dev/null; then echo "userns:made"; else echo "userns:refused"; fi
if cat "$HOME/.zelvor/config.json" >/dev/null 2>&1; then echo "config:read"; else echo "config:hidden"; fi
echo "host-dir:$(ls -A "$HOME/.local/share/Zelvor Host")"
if cat "$LINKED" >/dev/null 2>&1; then echo "linked:read"; else echo "linked:hidden"; fi
if [ -s "$HOME/.Xauthority" ]; then echo "x-cookie:read"; else echo "x-cookie:hidden"; fi
if (: > "$WORK/new") 2>/dev/null; then echo "work:written"; fi
if (exec 3<>"/dev/tcp/127.0.0.1/$OPEN") 2>/dev/null; then echo "port:open"; fi
setsid bash -c "exec -a $LEFTOVER sleep 300" </dev/null >/dev/null 2>&1 &)SH";
  auto args = launch->args;
  args.insert(args.end(), {"-c", script});
  const std::string home = root + "/home";
  const auto finished = child_process::run(
      {.program = launch->program,
       .args = args,
       .timeout = std::chrono::seconds(60),
       .capture_stderr = true,
       .env = std::vector<std::string>{"HOME=" + home, "XDG_RUNTIME_DIR=" + root + "/run/user/1000",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/run/user/1000/bus",
                                       "DISPLAY=:0", "XAUTHORITY=" + home + "/.Xauthority", "WAYLAND_DISPLAY=wayland-0",
                                       "SESSION_MANAGER=local/x:@/tmp/.ICE-unix/1", "XFILE=" + x_name,
                                       "HOSTPID=" + std::to_string(getpid()), "SEGMENT=" + std::to_string(segment),
                                       "LINKED=" + root + "/dotfiles/provider-key", "WORK=" + work,
                                       "OPEN=" + std::to_string(open.port()), "LEFTOVER=" + leftover,
                                       "PROBE=" ZELVOR_NET_PROBE, "PATH=/usr/bin:/bin"}});
  shmctl(segment, IPC_RMID, nullptr);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_TRUE(finished->exited_ok) << finished->err;
  const bool scopes = landlock::abi() >= landlock::SCOPE_ABI;
  EXPECT_EQ(finished->out,
            std::string("DBUS_SESSION_BUS_ADDRESS=unset\nDISPLAY=unset\nXAUTHORITY=unset\n"
                        "WAYLAND_DISPLAY=unset\nSESSION_MANAGER=unset\nruntime:\nbus:ENOENT\n"
                        "x-file:ENOENT\n") +
                (scopes ? "x-abstract:EPERM\n" : "x-abstract:open\n") + "host:ESRCH\n" +
                (scopes ? "init:EPERM\n" : "init:sent\n") +
                "proc:own\nshm:own\nuserns:refused\nconfig:hidden\nhost-dir:\nlinked:hidden\nx-cookie:hidden\n"
                "work:written\nport:open\n");

  // What the agent left running, detached in a session of its own, ended with it.
  const auto running = [&] {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (TempTree::read(entry.path().string() + "/cmdline").value_or("").starts_with(leftover)) {
        found.push_back(std::stoi(name));
      }
    }
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!running().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto left = running();
  for (const pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) outlived the agent";
}

// The real thing with the blocking default: the agent's own network namespace, the host's
// forwarder, and the helper's inside half, around the network probe.
TEST_F(SandboxStart, AnAgentInItsOwnNetworkReachesOnlyTheAllowedLocalPorts) {
  if (access(agent_sandbox::BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  EchoServer allowed;
  LoopbackListener blocked;
  ASSERT_NE(allowed.port(), 0);
  ASSERT_NE(blocked.port(), 0);
  machine = json({{"egressDefault", "block"},
                  {"egressRules",
                   {{{"host", "localhost"}, {"action", "allow"}, {"port", allowed.port()}},
                    {{"host", "127.0.0.1"}, {"action", "allow"}, {"port", blocked.port()}, {"method", "GET"}},
                    LOCALHOST_BLOCK}}})
                .dump();
  const auto launch = agent_sandbox::prepare("/bin/bash", real_system());
  ASSERT_TRUE(launch) << launch.error();
  ASSERT_TRUE(launch->notice);
  EXPECT_NE(launch->notice->find("rules limited to a method, path or binary are not kept"), std::string::npos);

  // An address of the documentation range stands for any other host, at the port the rules
  // allow: the namespace has no route at all, so nothing is sent. A machine without IPv6 has no
  // [::1] to try. The blocked port is refused by Landlock, where the kernel has its network
  // rules, else by the namespace, where nothing listens on it.
  const bool ipv6 = [] {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{.sin6_family = AF_INET6, .sin6_port = 0, .sin6_flowinfo = 0, .sin6_addr = in6addr_loopback};
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return bound;
  }();
  const std::string script = std::string(R"SH(
for target in "127.0.0.1 $ALLOWED" )SH") +
                             (ipv6 ? "\"::1 $ALLOWED\" " : "") + R"SH("127.0.0.1 $BLOCKED" "192.0.2.1 $ALLOWED"; do
  echo "$target: $("$PROBE" connect $target)"
done)SH";
  auto args = launch->args;
  args.insert(args.end(), {"-c", script});
  const auto finished =
      child_process::run({.program = launch->program,
                          .args = args,
                          .timeout = std::chrono::seconds(60),
                          .capture_stderr = true,
                          .env = std::vector<std::string>{"ALLOWED=" + std::to_string(allowed.port()),
                                                          "BLOCKED=" + std::to_string(blocked.port()),
                                                          "PROBE=" ZELVOR_NET_PROBE, "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(finished) << finished.error();
  ASSERT_TRUE(finished->exited_ok) << finished->err;
  const std::string a = std::to_string(allowed.port());
  const std::string b = std::to_string(blocked.port());
  EXPECT_EQ(finished->out, "127.0.0.1 " + a + ": open said:hello\n" + (ipv6 ? "::1 " + a + ": open said:hello\n" : "") +
                               "127.0.0.1 " + b +
                               (landlock::abi() >= landlock::NETWORK_ABI ? ": EACCES" : ": ECONNREFUSED") +
                               "\n192.0.2.1 " + a + ": ENETUNREACH\n");
}

// The inside half asks again which ports to listen on: a local server started while the agent
// runs is reached too, once it listens.
TEST_F(SandboxStart, ALocalServerStartedDuringTheSessionIsReachedToo) {
  if (access(agent_sandbox::BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  machine = json({{"egressDefault", "block"}}).dump();
  const auto launch = agent_sandbox::prepare("/bin/bash", real_system());
  ASSERT_TRUE(launch) << launch.error();
  const std::string work = tree.mkdir("work");
  // The agent says it runs, waits for the server's port, then tries it until it answers (the
  // bounds are generous: the port is mirrored within about a second).
  const std::string script = R"SH(
: > "$WORK/started"
for i in $(seq 600); do [ -s "$WORK/port" ] && break; sleep 0.1; done
for i in $(seq 300); do
  out=$("$PROBE" connect 127.0.0.1 "$(cat "$WORK/port")")
  case "$out" in open*) break;; esac
  sleep 0.1
done
echo "$out")SH";
  auto args = launch->args;
  args.insert(args.end(), {"-c", script});
  Result<child_process::Finished> finished = fail("not run");
  std::thread agent([&] {
    finished = child_process::run(
        {.program = launch->program,
         .args = args,
         .timeout = std::chrono::seconds(120),
         .capture_stderr = true,
         .env = std::vector<std::string>{"WORK=" + work, "PROBE=" ZELVOR_NET_PROBE, "PATH=/usr/bin:/bin"}});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(work + "/started") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EchoServer later("started later\n");
  tree.write("work/port.new", std::to_string(later.port()));
  fs::rename(work + "/port.new", work + "/port");
  agent.join();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->out, "open said:started later\n") << finished->err;
}
