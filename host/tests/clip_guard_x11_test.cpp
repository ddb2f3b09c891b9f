// The X11 clipboard and front application against a real X server (Xvfb), with the test tool
// x_client as the other applications and xclip as the one that pastes.
#include "clip_guard_x11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "x_display.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr size_t CAP = 300 * 1024;

class ClipGuardX11 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    auto opened = clip_guard_x11::Session::open(server_.name(), CAP);
    ASSERT_TRUE(opened) << opened.error();
    session_ = std::move(*opened);
  }

  // Another application copies `text`, offering `options` (x_client offer); the copy is in
  // place once the change count moved.
  std::unique_ptr<x_display::Child> copy(const std::string& text, const std::vector<std::string>& options = {}) {
    const int64_t before = session_->change_count();
    std::vector<std::string> args = {"offer"};
    args.insert(args.end(), options.begin(), options.end());
    auto owner = server_.run(ZELVOR_X_CLIENT, args);
    owner->write_all(text);
    owner->close_input();
    EXPECT_EQ(owner->read_line(), "ready");
    EXPECT_TRUE(wait_for([&] { return session_->change_count() > before; }));
    return owner;
  }

  static bool wait_for(const std::function<bool()>& done) {
    for (auto deadline = steady_clock::now() + milliseconds(5000); steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return done();
  }

  x_display::Server server_;
  std::unique_ptr<clip_guard_x11::Session> session_;
};

TEST_F(ClipGuardX11, ReadsEachCopyAndCountsOwnerChanges) {
  EXPECT_EQ(session_->change_count(), 0);
  EXPECT_EQ(session_->read_text(), std::nullopt) << "nobody owns the clipboard yet";

  auto first = copy("ünïcode token ghp_0123 \n line two");
  EXPECT_EQ(session_->read_text(), "ünïcode token ghp_0123 \n line two");
  const int64_t after_first = session_->change_count();
  auto second = copy("second");
  EXPECT_GT(session_->change_count(), after_first);
  EXPECT_EQ(session_->read_text(), "second");
  // The first owner lost the clipboard and ended, as an application's copy stays until replaced.
  EXPECT_EQ(first->exited(milliseconds(5000)), 0);
}

TEST_F(ClipGuardX11, WhatCountsAsNoText) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"a file list beside the text", {"--targets", "UTF8_STRING,text/uri-list"}},
      {"a file manager's copied files", {"--targets", "x-special/gnome-copied-files,UTF8_STRING"}},
      {"no UTF8_STRING offered", {"--targets", "STRING,text/html"}},
  };
  for (const auto& c : cases) {
    auto owner = copy("file:///home/ada/secret.pem", c.options);
    EXPECT_EQ(session_->read_text(), std::nullopt) << c.name;
  }
}

TEST_F(ClipGuardX11, AnOwnerThatNeverAnswersCostsOnlyTheTimeOut) {
  auto owner = copy("unanswered", {"--silent"});
  const auto started = steady_clock::now();
  EXPECT_EQ(session_->read_text(), std::nullopt);
  EXPECT_LT(steady_clock::now() - started, milliseconds(3000));
  // A responsive copy afterwards reads as usual.
  auto next = copy("answered");
  EXPECT_EQ(session_->read_text(), "answered");
}

// An owner that hands its text over a byte at a time, each piece just within the wait for one:
// the read gives up after a bounded time in all, so the guard goes on watching later copies.
TEST_F(ClipGuardX11, AnOwnerThatTricklesCostsABoundedTime) {
  auto owner = copy(std::string(40, 't'), {"--incr", "1", "--pause", "500"});
  const auto started = steady_clock::now();
  EXPECT_EQ(session_->read_text(), std::nullopt);
  EXPECT_LT(steady_clock::now() - started, milliseconds(7000)) << "forty pieces take twenty seconds";
  auto next = copy("answered");
  EXPECT_EQ(session_->read_text(), "answered");
}

// An owner goes on with a transfer the guard stopped reading (the time ran out, or the text
// passed the cap): every piece it sends later must land nowhere the guard reads, or the next
// copy reads as the old owner's bytes, or as a mix of both.
TEST_F(ClipGuardX11, ATransferTheGuardLeftFeedsNothingIntoTheNextRead) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"left at the cap", std::string(CAP * 2, 'x'), {"--incr", "100000", "--pause", "100"}},
      {"left when the time ran out", std::string(40, 't'), {"--incr", "1", "--pause", "500"}},
  };
  for (const auto& c : cases) {
    auto left = copy(c.text, c.options);
    const auto first = session_->read_text();
    EXPECT_TRUE(!first || first->size() < c.text.size()) << c.name << ": the guard stops before the end";
    // A later owner that hands its text over in pieces too, more slowly than the old one.
    auto next = copy("answered by the next owner", {"--incr", "4", "--pause", "200"});
    const auto read = session_->read_text();
    EXPECT_TRUE(read == "answered by the next owner")
        << c.name << ": read " << (read ? "\"" + read->substr(0, 60) + "…\"" : "nothing");
  }
}

TEST_F(ClipGuardX11, IncrementalTransfersAndTheSizeCap) {
  std::string whole;
  for (int i = 0; whole.size() < 200 * 1024; ++i) whole += "line " + std::to_string(i) + " of a long log\n";
  auto small = copy(whole, {"--incr", "65536"});
  EXPECT_EQ(session_->read_text(), whole) << "read piece by piece";

  const std::string huge(CAP * 2, 'x');
  auto big = copy(huge, {"--incr", "100000"});
  EXPECT_EQ(session_->read_text()->size(), CAP) << "read only up to the cap";
  auto plain = copy(huge);
  EXPECT_EQ(session_->read_text()->size(), CAP) << "the cap holds for a text sent at once";
}

TEST_F(ClipGuardX11, TheGuardsOwnTextIsServedUntilAnotherCopyReplacesIt) {
  auto copied = copy("AKIA0123456789ABCDEF");
  const auto written =
      session_->write_text("[Zelvor removed this from the clipboard: it contained an AWS access key.]");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, session_->change_count()) << "the write reports the count of its own change";
  EXPECT_EQ(server_.paste(), "[Zelvor removed this from the clipboard: it contained an AWS access key.]");
  EXPECT_EQ(server_.paste(), "[Zelvor removed this from the clipboard: it contained an AWS access key.]")
      << "served again on every paste";
  EXPECT_EQ(session_->read_text(), "[Zelvor removed this from the clipboard: it contained an AWS access key.]");

  auto next = copy("a later copy");
  EXPECT_EQ(session_->read_text(), "a later copy");
  EXPECT_EQ(server_.paste(), "a later copy");
}

TEST_F(ClipGuardX11, FrontApplicationFromTheActiveWindowsClass) {
  const auto front_is = [&](std::optional<std::string> expected) {
    return wait_for([&] { return session_->frontmost() == expected; });
  };
  EXPECT_EQ(session_->frontmost(), std::nullopt) << "no active window";
  auto window = server_.run(ZELVOR_X_CLIENT, {"window", "ChatGPT"});
  const auto chatgpt = window->read_line();
  ASSERT_TRUE(chatgpt);
  EXPECT_TRUE(front_is("ChatGPT"));
  auto other = server_.run(ZELVOR_X_CLIENT, {"window", "Claude"});
  ASSERT_TRUE(other->read_line());
  EXPECT_TRUE(front_is("Claude")) << "each activation is followed";

  // The active window ends while the root still names it (no window manager tidies up).
  other->stop();
  EXPECT_TRUE(front_is(std::nullopt));
  // A window id that names nothing: the server's error ends nothing, the answer is absent.
  auto activate = server_.run(ZELVOR_X_CLIENT, {"activate", "0x3fffff1"});
  EXPECT_EQ(activate->exited(milliseconds(5000)), 0);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(session_->frontmost(), std::nullopt);
  auto back = server_.run(ZELVOR_X_CLIENT, {"activate", *chatgpt});
  EXPECT_TRUE(front_is("ChatGPT")) << "the session works on after the errors";
}

TEST(ClipGuardX11Open, NoDisplayIsAnErrorNotACrash) {
  const auto opened = clip_guard_x11::Session::open(":9999", CAP);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot open the X display \":9999\"");
}

}  // namespace
