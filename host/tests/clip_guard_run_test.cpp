#include "clip_guard_run.h"

#include <gtest/gtest.h>

#include "commands.h"
#include "fake_backend.h"

TEST(ClipGuardRun, FirstStatusIsPublishedAndReported) {
  // Before anything is published the command reports the unpublished status.
  EXPECT_EQ(commands::clipguard_status()->dump(),
            R"({"mode":"off","platform":"linux","policy":"no verified policy","supported":true})");

  auto [app, backend] = fake_app();
  clip_guard_run::start(app);
  const auto events = backend->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "clipguard-status");
  EXPECT_FALSE(events[0].label);  // to all windows
  EXPECT_EQ(events[0].payload.dump(),
            R"({"approvedApps":0,"extraAiApps":0,"lastAction":null,"mode":"off","pasteboardAccess":"not-applicable",)"
            R"("platform":"linux","policy":"no verified policy","policyMode":"off","supported":true})");
  EXPECT_EQ(*commands::clipguard_status(), events[0].payload);

  // A later refresh keeps the last action.
  clip_guard_run::refresh_status(app, nlohmann::json{{"action", "alert"}});
  clip_guard_run::refresh_status(app);
  EXPECT_EQ((*commands::clipguard_status())["lastAction"], (nlohmann::json{{"action", "alert"}}));
}
