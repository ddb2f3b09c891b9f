#include "lib.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "brotli_stream.h"
#include "fake_backend.h"
#include "json_text.h"
#include "utility_commands.h"

using nlohmann::json;

namespace {

// One invocation and what the page received.
struct Call {
  bool handled = false;
  int settled = 0;
  std::optional<Result<json>> reply;
};

// Dispatches with runners that keep their tasks until the test runs them.
struct Bridge {
  std::pair<AppHandle, std::shared_ptr<FakeBackend>> app = fake_app();
  std::vector<std::function<void()>> queued;   // the worker pool's
  std::vector<std::function<void()>> session;  // the agent session's worker's

  std::shared_ptr<Call> invoke(const std::string& name, const char* args = "{}", bool bytes = false) {
    auto call = std::make_shared<Call>();
    shell::Invocation invocation{name, {*json_text::parse(args), bytes}, [call](Result<json> reply) {
                                   ++call->settled;
                                   call->reply = std::move(reply);
                                 }};
    call->handled =
        lib::dispatch(app.first, invocation,
                      {.async = [this](std::function<void()> task) { queued.push_back(std::move(task)); },
                       .session = [this](std::function<void()> task) { session.push_back(std::move(task)); }});
    return call;
  }
};

}  // namespace

TEST(Dispatch, TableHoldsTheThirtyCommandsOnce) {
  const auto names = lib::command_names();
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 30u);
}

TEST(Dispatch, NamesMatchWholeAndCaseSensitively) {
  Bridge bridge;
  for (const char* name : {"App_version", "app_version ", " app_version", "app_versio", "", "term_open\n"}) {
    const auto call = bridge.invoke(name);
    EXPECT_FALSE(call->handled) << name;
    EXPECT_EQ(call->settled, 0) << name;
  }
  EXPECT_EQ(shell::not_found_text("App_version"), "Command App_version not found");
}

TEST(Dispatch, AnsweredCommandsSettleAtOnce) {
  Bridge bridge;
  const auto version = bridge.invoke("app_version");
  EXPECT_TRUE(version->handled);
  EXPECT_EQ(version->settled, 1);
  EXPECT_EQ(**version->reply, json("1.47.0"));
  for (int i = 0; i < 2; ++i) {
    const auto posture = bridge.invoke("device_posture", R"({"ignored": true})");
    EXPECT_EQ(**posture->reply, json::object());
  }
}

TEST(Dispatch, ArgumentErrorRejectsBeforeTheBody) {
  Bridge bridge;
  const auto call = bridge.invoke("term_open", R"({"cols": 70000, "rows": 24})");
  ASSERT_EQ(bridge.session.size(), 1u);
  bridge.session[0]();
  ASSERT_EQ(call->settled, 1);
  EXPECT_EQ(call->reply->error(),
            "invalid args `cols` for command `term_open`: invalid value: integer `70000`, expected an integer from 0 "
            "to 65535");
  // The first failing argument decides, in declared order.
  const auto both = bridge.invoke("set_agent_auth", R"({"token": 1})");
  ASSERT_EQ(bridge.queued.size(), 1u);
  bridge.queued[0]();
  EXPECT_EQ(both->reply->error(),
            "invalid args `method` for command `set_agent_auth`: command set_agent_auth missing required key method");
}

TEST(Dispatch, TermAckTakesACountOfEventsAndRefusesAnythingElse) {
  Bridge bridge;
  const std::string expected = "expected an integer from 1 to 1000000";
  struct Case {
    const char* args;
    std::string reason;  // empty: accepted
  } cases[] = {
      {R"({"events": 1})", ""},
      {R"({"events": 1000000})", ""},
      {R"({"events": 0})", "invalid value: integer `0`, " + expected},
      {R"({"events": 1000001})", "invalid value: integer `1000001`, " + expected},
      {R"({"events": -3})", "invalid value: integer `-3`, " + expected},
      {R"({"events": 2.5})", "invalid type: floating point `2.5`, " + expected},
      {R"({"events": "2"})", "invalid type: string \"2\", " + expected},
      {R"({"events": null})", "invalid type: null, " + expected},
      {R"({"bytes": 10})", "command term_ack missing required key events"},
  };
  for (const auto& c : cases) {
    const auto call = bridge.invoke("term_ack", c.args);
    ASSERT_EQ(call->settled, 1) << c.args;
    if (c.reason.empty()) {
      ASSERT_TRUE(*call->reply) << c.args << ": " << call->reply->error();
      EXPECT_EQ(call->reply->value(), json(nullptr));
    } else {
      ASSERT_FALSE(*call->reply) << c.args;
      EXPECT_EQ(call->reply->error(), "invalid args `events` for command `term_ack`: " + c.reason) << c.args;
    }
  }
}

TEST(Dispatch, AsynchronousCommandsSettleFromTheirTask) {
  Bridge bridge;
  const auto first = bridge.invoke("device_ai_assets");
  const auto second = bridge.invoke("console_fetch", R"({"req": {"method": "GET"}})");
  const auto sync = bridge.invoke("app_version");
  EXPECT_TRUE(first->handled);
  EXPECT_TRUE(second->handled);
  EXPECT_EQ(first->settled + second->settled, 0);  // nothing settles before the tasks run
  EXPECT_EQ(sync->settled, 1);                     // a later synchronous call does not wait
  ASSERT_EQ(bridge.queued.size(), 2u);
  bridge.queued[1]();
  EXPECT_EQ(second->reply->error(),
            "invalid args `req` for command `console_fetch`: missing field `path`");  // argument errors too
  bridge.queued[0]();
  EXPECT_EQ(first->settled, 1);
}

// term_open waits for the console's start gate and term_input for an agent that takes no
// input: both run off the window's thread, on the session's one worker, in the order the page
// sent them, with a resize among them; each reply goes to the call that asked for it.
TEST(Dispatch, SessionCommandsRunInOrderOnTheSessionsWorker) {
  Bridge bridge;
  const auto open = bridge.invoke("term_open", R"({"cols": 80, "rows": 24, "tool": "codex"})");
  const auto key = bridge.invoke("term_input", R"({"data": "\r"})");
  const auto size = bridge.invoke("term_resize", R"({"cols": 100, "rows": 30})");
  const auto bad = bridge.invoke("term_input", R"({"data": 1})");
  const auto ack = bridge.invoke("term_ack", R"({"events": 1})");
  for (const auto& call : {open, key, size, bad}) {
    EXPECT_TRUE(call->handled);
    EXPECT_EQ(call->settled, 0);
  }
  EXPECT_EQ(ack->settled, 1) << "the page's acknowledgements never wait behind the session";
  EXPECT_TRUE(bridge.queued.empty());
  ASSERT_EQ(bridge.session.size(), 4u);
  bridge.session[3]();
  EXPECT_EQ(bad->settled, 1);
  EXPECT_EQ(bad->reply->error(),
            "invalid args `data` for command `term_input`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(open->settled + key->settled + size->settled, 0) << "each task settles its own call only";
}

TEST(Dispatch, InventoryCommandsRunOnTheWorkerPool) {
  // Each reads files of the home or runs programs, which a large or planted file makes slow.
  Bridge bridge;
  const std::vector<std::string> inventory = {"device_ai_tools",       "device_browsers",  "device_mcp",
                                              "device_accounts",       "device_ai_assets", "device_ai_shadow",
                                              "device_agent_activity", "os_patch_status",  "dir_sensitive"};
  for (const std::string& name : inventory) {
    const auto call = bridge.invoke(name);
    EXPECT_TRUE(call->handled) << name;
    EXPECT_EQ(call->settled, 0) << name;
  }
  EXPECT_EQ(bridge.queued.size(), inventory.size());
}

TEST(Dispatch, TheAgentsSignInRunsOnTheWorkerPool) {
  // It waits on the credential store over the session bus, whose service (or whatever took its
  // name) may answer late, or show the user an unlock prompt first.
  Bridge bridge;
  const auto call = bridge.invoke("set_agent_auth", R"({"method": "token", "token": "t"})");
  EXPECT_TRUE(call->handled);
  EXPECT_EQ(call->settled, 0);
  EXPECT_EQ(bridge.queued.size(), 1u);
}

TEST(Dispatch, NativeLogWritesToTheApplicationDataDirectory) {
  Bridge bridge;
  const auto dir = std::filesystem::temp_directory_path() / ("zelvor-dispatch-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const auto unknown = bridge.invoke("native_log", R"({"entry": 1})");
  EXPECT_EQ(unknown->reply->error(), "unknown path");

  bridge.app.second->data_dir = (dir / "app").string();
  const auto logged = bridge.invoke("native_log", R"({"entry": null})");
  ASSERT_TRUE(*logged->reply) << logged->reply->error();
  EXPECT_TRUE(logged->reply->value().is_null());
  std::ifstream in(dir / "app" / "audit.jsonl");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "null");
  std::filesystem::remove_all(dir);
}

namespace {

// A random JSON value of a few levels, biased to the kinds the readers look at.
json random_value(std::mt19937& rng, int depth) {
  static const char* KEYS[] = {"cols",  "rows",     "tool",          "entry",    "url",       "req",
                               "id",    "findings", "method",        "path",     "body",      "credentialed",
                               "base",  "clientId", "detectorId",    "threatId", "riskLevel", "corporateDomains",
                               "image", "mime",     "allowProvider", "config",   "data",      "events"};
  switch (std::uniform_int_distribution<int>(0, depth > 0 ? 8 : 5)(rng)) {
    case 0:
      return nullptr;
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2:
      return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng);
    case 3:
      return std::uniform_int_distribution<uint64_t>(0, 70000)(rng);
    case 4:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 5:
      return std::string(std::uniform_int_distribution<size_t>(0, 3)(rng), '\xFF');
    case 6: {
      json list = json::array();
      for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
        list.push_back(random_value(rng, depth - 1));
      return list;
    }
    default: {
      json object = json::object();
      for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i) {
        object[KEYS[std::uniform_int_distribution<size_t>(0, std::size(KEYS) - 1)(rng)]] = random_value(rng, depth - 1);
      }
      return object;
    }
  }
}

}  // namespace

TEST(Dispatch, RandomArgumentsAlwaysSettleOnceAndNeverThrow) {
  Bridge bridge;
  std::mt19937 rng(20240601);
  // Only commands whose bodies touch nothing outside the process; the others' arguments are
  // read by the same readers, each of which is driven directly below.
  const std::vector<std::string> names = {"app_version", "device_posture", "clipguard_status", "clipguard_result",
                                          "term_input",  "term_resize",    "term_ack",         "term_kill"};
  for (int i = 0; i < 3000; ++i) {
    const std::string& name = names[i % names.size()];
    auto call = std::make_shared<Call>();
    shell::Invocation invocation{name, {random_value(rng, 3), i % 17 == 0}, [call](Result<json> reply) {
                                   ++call->settled;
                                   call->reply = std::move(reply);
                                 }};
    const auto at_once = [](std::function<void()> task) { task(); };
    ASSERT_TRUE(lib::dispatch(bridge.app.first, invocation, {.async = at_once, .session = at_once}));
    ASSERT_EQ(call->settled, 1) << name;

    const bridge_args::Payload payload{random_value(rng, 3), i % 23 == 0};
    const bridge_args::Reader reader("any_command", payload);
    (void)reader.text("url"), (void)reader.boolean("allowProvider"), (void)reader.u16("cols");
    (void)reader.u64("id"), (void)reader.any("entry"), (void)reader.optional_text("tool");
    (void)reader.u64_between("events", 1, 1'000'000);
    (void)reader.optional_texts("corporateDomains"), (void)reader.optional_findings("findings");
    (void)reader.console_request("req");
  }
}

namespace {

// Runs the application in a child process with the given table and no display at all.
void run_without_display(const assets::Table& table) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  char name[] = "zelvor";
  char* argv[] = {name, nullptr};
  lib::run(1, argv, table);
}

}  // namespace

TEST(StartUp, AConfigurationThatCannotBeBuiltEndsTheProcessBeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const assets::Table empty{};
  EXPECT_EXIT(run_without_display(empty), testing::ExitedWithCode(101),
              "^\\[zelvor\\] the generated application configuration failed during creation: ");
}

TEST(StartUp, AShellThatCannotRunEndsTheProcessWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string script = "window.hostBridge = {};";
  const std::string compressed = test_brotli::compress(script);
  const assets::Entry entries[] = {{"/src/host-bridge.js", compressed, ""}};
  const assets::Table table{entries, {}};
  EXPECT_EXIT(run_without_display(table), testing::ExitedWithCode(101), "\\[zelvor\\] error while running Zelvor: ");
}

// --version is answered before the configuration is built or any window is tried: even a table
// that could not start the application gives the version line, and nothing else.
TEST(StartUp, VersionIsPrintedBeforeAnythingStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto print_version = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error
    char name[] = "zelvor", flag[] = "--version";
    char* argv[] = {name, flag, nullptr};
    const assets::Table empty{};
    std::exit(lib::run(2, argv, empty));
  };
  EXPECT_EXIT(print_version(), testing::ExitedWithCode(0),
              "^" + utility_commands::version_line(utility_commands::APP_VERSION) + "$");
}
