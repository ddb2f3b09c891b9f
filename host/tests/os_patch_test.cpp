#include "os_patch.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

const char* APT_PENDING =
    "Reading package lists...\n"
    "The following packages will be upgraded:\n"
    "  libc6 zip\n"
    "2 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n"
    "Inst libc6 [2.36-9+deb12u3] (2.36-9+deb12u4 Debian-Security:12/stable-security [amd64])\n"
    "Inst zip (3.0-13+deb12u1 Debian:12.9/stable [amd64])\n"
    "Conf libc6 (2.36-9+deb12u4 Debian-Security:12/stable-security [amd64])\n";

// A runner that answers every request with one outcome and keeps the request.
struct Recorded {
  Result<child_process::Finished> outcome;
  std::shared_ptr<child_process::Request> seen = std::make_shared<child_process::Request>();
  os_patch::ProgramRunner runner() const {
    return [outcome = outcome, seen = seen](const child_process::Request& r) {
      *seen = r;
      return outcome;
    };
  }
};

}  // namespace

TEST(OsPatch, AptListings) {
  EXPECT_EQ(
      os_patch::from_apt_listing(APT_PENDING),
      json::parse(R"({"count": 2, "titles": ["libc6 2.36-9+deb12u4", "zip 3.0-13+deb12u1"], "upToDate": false})"));
  EXPECT_EQ(os_patch::from_apt_listing("Reading package lists...\r\nCalculating upgrade...\r\n"
                                       "0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\r\n"),
            json::parse(R"({"count": 0, "titles": [], "upToDate": true})"));
  // Output that is not a finished listing is never "up to date".
  for (const char* unreadable :
       {"", "Reading package lists...\n", "E: Could not open lock file\n", "Inst x (1 y [all])\n"}) {
    const json reply = os_patch::from_apt_listing(unreadable);
    EXPECT_EQ(reply["upToDate"], nullptr) << unreadable;
    EXPECT_EQ(reply["count"], 0);
    EXPECT_TRUE(reply["error"].is_string());
    EXPECT_FALSE(reply.contains("titles"));
  }
}

TEST(OsPatch, SoftwareUpdateListings) {
  const std::string two =
      "Software Update Tool\n\nSoftware Update found the following new or updated software:\n"
      "* Label: A-1\n\tTitle: Update A, Size: 1K,,\n* Label: B-2\n\tTitle: Update B, Version: 2, Size: 9K,\n";
  EXPECT_EQ(
      os_patch::from_softwareupdate_listing(two),
      json::parse(
          R"({"count": 2, "titles": ["Update A, Size: 1K", "Update B, Version: 2, Size: 9K"], "upToDate": false})"));
  EXPECT_EQ(os_patch::from_softwareupdate_listing("* Label: A\n* Label: B\n   * Label: C\n"),
            json::parse(R"({"count": 3, "titles": [], "upToDate": false})"));
  EXPECT_EQ(os_patch::from_softwareupdate_listing("Software Update Tool\nNo new software available.\n"),
            json::parse(R"({"count": 0, "titles": [], "upToDate": true})"));
  EXPECT_EQ(os_patch::from_softwareupdate_listing("* Label: A\nTitle:\n"),
            json::parse(R"({"count": 1, "titles": [""], "upToDate": false})"));
  EXPECT_EQ(os_patch::from_softwareupdate_listing("Software Update Tool\nCan't connect\n")["upToDate"], nullptr);
}

TEST(OsPatch, RunsTheListingAndReportsItsFailures) {
  Recorded ok{child_process::Finished{.exited_ok = true, .out = APT_PENDING}};
  EXPECT_EQ(os_patch::patch_status("linux", ok.runner())["count"], 2);
  EXPECT_EQ(ok.seen->program, "/usr/bin/apt-get");
  EXPECT_EQ(ok.seen->args, (std::vector<std::string>{"-s", "-q", "dist-upgrade"}));
  EXPECT_GT(ok.seen->timeout.count(), 0);
  ASSERT_TRUE(ok.seen->env.has_value());
  EXPECT_NE(std::ranges::find(*ok.seen->env, "LC_ALL=C"), ok.seen->env->end());

  struct Case {
    Result<child_process::Finished> outcome;
    std::string error;
  } cases[] = {
      {fail("No such file or directory (os error 2)"), "No such file or directory (os error 2)"},
      {child_process::Finished{.exited_ok = false, .out = "", .err = "\nE: Unable to lock directory\nW: more\n"},
       "E: Unable to lock directory"},
      {child_process::Finished{.exited_ok = false}, "apt-get failed"},
      {child_process::Finished{.exited_ok = false, .timed_out = true, .out = "Reading package lists...\n"},
       "apt-get did not finish in time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_patch::patch_status("linux", Recorded{c.outcome}.runner()),
              json({{"count", 0}, {"error", c.error}, {"upToDate", nullptr}}));
  }

  Recorded mac{child_process::Finished{
      .exited_ok = false, .out = "Software Update Tool\n", .err = "No new software available.\n"}};
  EXPECT_EQ(os_patch::patch_status("darwin", mac.runner())["upToDate"], true) << "the exit status is not looked at";
  EXPECT_EQ(mac.seen->args, std::vector<std::string>{"-l"});
  EXPECT_TRUE(mac.seen->capture_stderr);
  EXPECT_EQ(os_patch::patch_status("win32", ok.runner())["upToDate"], nullptr);
}
