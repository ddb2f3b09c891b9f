// The agent sandbox on this system: what the port filter keeps of the egress rules, what the
// terminal is told, how bubblewrap is started (against a fake runner), and the real sandbox
// with the real helper around a shell that tries to write and connect where it may not.
#include "agent_sandbox.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "loopback_listener.h"
#include "temp_tree.h"

using agent_sandbox::PortPlan;
using landlock::PortRange;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

PortPlan plan_of(const json& rules, bool default_blocks) {
  return agent_sandbox::port_plan(egress::local_entries(&rules), default_blocks);
}

json block_port(uint16_t port) { return {{"host", "localhost"}, {"action", "block"}, {"port", port}}; }

}  // namespace

TEST(SandboxPortPlan, KeepsWhatAPortFilterCanOfTheLocalRules) {
  const json localhost_block = {{"host", "localhost"}, {"action", "block"}};
  const json allow_3128 = {{"host", "127.0.0.1"}, {"action", "allow"}, {"port", 3128}};
  struct Case {
    const char* what;
    json rules;
    bool default_blocks;
    std::vector<PortRange> allowed;
    bool restricts, wider, remote_open;
  } cases[] = {
      {"no rules", json::array(), false, {{1, 65535}}, false, false, false},
      {"one local port blocked", json::array({block_port(5432)}), false, {{1, 5431}, {5433, 65535}}, true, true, false},
      {"the edge ports", json::array({block_port(1), block_port(65535)}), false, {{2, 65534}}, true, true, false},
      {"localhost closed but for one port", json::array({allow_3128, localhost_block}), false, {{3128, 3128}}, true, true,
       false},
      {"default block keeps local traffic", json::array(), true, {{1, 65535}}, false, false, true},
      {"default block, one local port", json::array({allow_3128, localhost_block}), true, {{3128, 3128}}, true, false,
       true},
      {"default block, nothing local", json::array({localhost_block}), true, {}, true, false, false},
      {"qualified and remote rules play no part",
       json::array({{{"host", "localhost"}, {"action", "block"}, {"method", "GET"}},
                    {{"host", "example.com"}, {"action", "block"}}}),
       false, {{1, 65535}}, false, false, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.rules, c.default_blocks);
    EXPECT_EQ(plan.allowed, c.allowed) << c.what;
    EXPECT_EQ(plan.restricts, c.restricts) << c.what;
    EXPECT_EQ(plan.wider, c.wider) << c.what;
    EXPECT_EQ(plan.remote_open, c.remote_open) << c.what;
  }
}

TEST(SandboxPortPlan, TheTerminalIsToldOnceWhatCannotBeKept) {
  const auto notice = [](const json& rules, bool default_blocks, int abi) {
    return agent_sandbox::limits_notice(plan_of(rules, default_blocks), abi);
  };
  EXPECT_EQ(notice(json::array(), false, 7), std::nullopt);
  EXPECT_EQ(notice(json::array(), false, 0), std::nullopt);
  EXPECT_EQ(notice(json::array({block_port(5432)}), false, 7),
            "\x1b[33m[Zelvor] the egress rules are enforced only in part: a TCP port refused for localhost is refused "
            "for every other host too; traffic other than TCP is not restricted.\x1b[0m\r\n");
  EXPECT_EQ(notice(json::array(), true, 7),
            "\x1b[33m[Zelvor] the egress rules are enforced only in part: other hosts stay reachable over TCP on the "
            "ports localhost may use; traffic other than TCP is not restricted.\x1b[0m\r\n");
  for (const auto& [rules, default_blocks] : {std::pair{json::array({block_port(5432)}), false},
                                              std::pair{json::array(), true}}) {
    EXPECT_EQ(notice(rules, default_blocks, 3),
              "\x1b[33m[Zelvor] the egress rules are not enforced: this kernel offers no Landlock network "
              "rules.\x1b[0m\r\n");
  }
}

class SandboxStart : public testing::Test {
 protected:
  agent_sandbox::System system() {
    return {
        .config_dir = tree.path("home/.zelvor"),
        .legacy_config_dir = tree.path("home/.belmot"),
        .host_dir = tree.path("home/.local/share/Zelvor Host"),
        .system_places = {sys, sys + "/bin", tree.path("sys-bin-link"), tree.path("missing")},
        .bwrap = bwrap,
        .helper = helper,
        .probe_program = "/bin/true",
        .machine_config = [this] { return machine; },
        .landlock_abi = [this] { return abi; },
        .run =
            [this](const child_process::Request& request) {
              requests.push_back(request);
              return probe;
            },
    };
  }

  void SetUp() override {
    tree.mkdir("sys/bin");
    fs::create_directory_symlink(sys + "/bin", tree.path("sys-bin-link"));
  }

  std::vector<std::string> prefix_with(const std::vector<std::string>& read_only) const {
    std::vector<std::string> args{"--die-with-parent", "--cap-drop", "ALL", "--dev-bind", "/", "/"};
    for (const auto& path : read_only) args.insert(args.end(), {"--ro-bind", path, path});
    args.emplace_back("--");
    return args;
  }

  TempTree tree;
  const std::string sys = fs::canonical(tree.root()).string() + "/sys";
  std::string bwrap = "/bin/true";  // stands in for bubblewrap: only the fake runner starts it
  std::string helper = ZELVOR_LANDLOCK_HELPER;
  std::optional<std::string> machine;
  int abi = 7;
  Result<child_process::Finished> probe = child_process::Finished{.exited_ok = true};
  std::vector<child_process::Request> requests;
};

TEST_F(SandboxStart, WritesTheProfileAndBindsEveryDeniedPlaceThatExists) {
  const auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  const std::string root = fs::canonical(tree.root()).string();
  const std::string host_dir = root + "/home/.local/share/Zelvor Host";
  const std::string config_dir = root + "/home/.zelvor";
  // The system place once (its inner and linked paths lie inside it), the host directory made
  // so it can be bound, the configuration directory; the missing place and legacy directory not.
  auto expected = prefix_with({sys, host_dir, config_dir});
  expected.push_back("/opt/agent/claude");
  EXPECT_EQ(launch->program, bwrap);
  EXPECT_EQ(launch->args, expected);
  EXPECT_EQ(launch->notice, std::nullopt);
  EXPECT_TRUE(fs::is_directory(host_dir));

  const std::string profile = tree.path("home/.zelvor/agent-sandbox.sb");
  EXPECT_EQ(TempTree::read(profile), agent_sandbox::profile_text(tree.path("home/.local/share/Zelvor Host"), {}));
  EXPECT_EQ(TempTree::mode(profile), 0600u);

  // The sandbox was tried once first, with a program that does nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, bwrap);
  expected.back() = "/bin/true";
  EXPECT_EQ(requests[0].args, expected);
  EXPECT_TRUE(requests[0].capture_stderr);

  // A legacy configuration directory, once there, is kept from the agent too.
  tree.mkdir("home/.belmot");
  const auto again = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(again);
  EXPECT_EQ(std::vector<std::string>(again->args.end() - 5, again->args.end() - 2),
            (std::vector<std::string>{"--ro-bind", root + "/home/.belmot", root + "/home/.belmot"}));
}

TEST_F(SandboxStart, EgressRulesGoThroughTheHelperWhereTheKernelHasNetworkRules) {
  machine = json({{"egressRules", {block_port(5432)}}}).dump();
  auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch) << launch.error();
  const std::vector<std::string> tail{helper, "--tcp-connect", "1-5431,5433-65535", "--", "/opt/agent/claude"};
  EXPECT_EQ(std::vector<std::string>(launch->args.end() - 5, launch->args.end()), tail);
  ASSERT_TRUE(launch->notice);
  EXPECT_NE(launch->notice->find("refused for every other host too"), std::string::npos);
  // The probe takes the helper's steps with no port at all, so it costs no rules.
  const std::vector<std::string> probe_tail{helper, "--tcp-connect", "", "--", "/bin/true"};
  EXPECT_EQ(std::vector<std::string>(requests[0].args.end() - 5, requests[0].args.end()), probe_tail);
  EXPECT_NE(TempTree::read(tree.path("home/.zelvor/agent-sandbox.sb"))->find("localhost:5432"), std::string::npos);

  // A kernel without network rules: the write denials only, and the terminal is told.
  abi = 3;
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args.back(), "/opt/agent/claude");
  EXPECT_EQ(*(launch->args.end() - 2), "--");
  EXPECT_NE(launch->notice->find("not enforced"), std::string::npos);

  // The helper missing where it is needed: no start.
  abi = 7;
  helper = tree.path("no-helper");
  launch = agent_sandbox::prepare("/opt/agent/claude", system());
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "the sandbox cannot start: its network helper " + helper + " is missing");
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
      {"bubblewrap refuses",
       [&] { probe = child_process::Finished{.err = "bwrap: Creating new namespace failed: Operation not permitted\n"}; },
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
    probe = child_process::Finished{.exited_ok = true};
    c.arrange();
    const auto launch = agent_sandbox::prepare("/opt/agent/claude", system());
    ASSERT_FALSE(launch) << c.what;
    EXPECT_TRUE(launch.error().starts_with(c.error_start)) << c.what << ": " << launch.error();
  }
}

// The real thing: bubblewrap and the helper around a shell in place of the agent.
TEST_F(SandboxStart, AnAgentInTheRealSandboxCannotWriteTheDeniedPlacesOrReachABlockedPort) {
  if (access(agent_sandbox::BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  LoopbackListener open;
  LoopbackListener blocked;
  ASSERT_NE(open.port(), 0);
  ASSERT_NE(blocked.port(), 0);
  machine = json({{"egressRules", {block_port(blocked.port())}}}).dump();
  bwrap = agent_sandbox::BWRAP;
  auto real = system();
  real.run = child_process::run;
  real.landlock_abi = landlock::abi;
  const auto launch = agent_sandbox::prepare("/bin/bash", real);
  ASSERT_TRUE(launch) << launch.error();

  tree.mkdir("work");
  const std::string script = R"(
for target in "$SYS/new" "$SYS/bin/new" "$CONFIG/kill-session" "$CONFIG/agent-sandbox.sb" "$HOST/new" "$WORK/new"; do
  if (: > "$target") 2>/dev/null; then echo "wrote:$target"; else echo "refused:$target"; fi
done
for port in "$OPEN" "$BLOCKED"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "open:$port"; else echo "refused:$port"; fi
done)";
  auto args = launch->args;
  args.insert(args.end(), {"-c", script});
  const std::string config = tree.path("home/.zelvor");
  const std::string host = tree.path("home/.local/share/Zelvor Host");
  const std::string work = tree.path("work");
  const auto finished = child_process::run(
      {.program = launch->program, .args = args, .timeout = std::chrono::seconds(60), .capture_stderr = true,
       .env = std::vector<std::string>{"SYS=" + sys, "CONFIG=" + config, "HOST=" + host, "WORK=" + work,
                                       "OPEN=" + std::to_string(open.port()), "BLOCKED=" + std::to_string(blocked.port()),
                                       "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(finished) << finished.error();
  ASSERT_TRUE(finished->exited_ok) << finished->err;
  std::string expected = "refused:" + sys + "/new\nrefused:" + sys + "/bin/new\nrefused:" + config +
                         "/kill-session\nrefused:" + config + "/agent-sandbox.sb\nrefused:" + host + "/new\nwrote:" +
                         work + "/new\nopen:" + std::to_string(open.port()) + "\n";
  const bool kernel_filters = landlock::abi() >= landlock::NETWORK_ABI;
  expected += (kernel_filters ? "refused:" : "open:") + std::to_string(blocked.port()) + "\n";
  EXPECT_EQ(finished->out, expected);
  EXPECT_FALSE(fs::exists(sys + "/new"));
  EXPECT_TRUE(fs::exists(work + "/new"));
}
