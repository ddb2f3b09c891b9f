#include "lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fake_backend.h"
#include "json_text.h"

using nlohmann::json;

namespace {

// One invocation and what the page received.
struct Call {
  bool handled = false;
  int settled = 0;
  std::optional<Result<json>> reply;
};

// Dispatches with a runner that keeps asynchronous tasks until the test runs them.
struct Bridge {
  std::pair<AppHandle, std::shared_ptr<FakeBackend>> app = fake_app();
  std::vector<std::function<void()>> queued;

  std::shared_ptr<Call> invoke(const std::string& name, const char* args = "{}", bool bytes = false) {
    auto call = std::make_shared<Call>();
    shell::Invocation invocation{name, {*json_text::parse(args), bytes}, [call](Result<json> reply) {
                                   ++call->settled;
                                   call->reply = std::move(reply);
                                 }};
    call->handled = lib::dispatch(app.first, invocation, [this](std::function<void()> task) {
      queued.push_back(std::move(task));
    });
    return call;
  }
};

}  // namespace

TEST(Dispatch, TableHoldsTheTwentyNineCommandsOnce) {
  const auto names = lib::command_names();
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 29u);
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
  ASSERT_EQ(call->settled, 1);
  EXPECT_EQ(call->reply->error(),
            "invalid args `cols` for command `term_open`: invalid value: integer `70000`, expected an integer from 0 "
            "to 65535");
  // The first failing argument decides, in declared order.
  const auto both = bridge.invoke("set_agent_auth", R"({"token": 1})");
  EXPECT_EQ(both->reply->error(),
            "invalid args `method` for command `set_agent_auth`: command set_agent_auth missing required key method");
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
