// The output flow's count and its waits, without a terminal: the reader's side runs in a thread
// of its own, the page's side in the test.
#include "term_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace {

constexpr size_t EVENT = 64 * 1024;

void send(OutputFlow& flow, size_t events, size_t bytes = EVENT) {
  for (size_t i = 0; i < events; ++i) flow.send(bytes, [] {});
}

}  // namespace

TEST(OutputFlow, CountsWhatWasSentUntilItIsAcknowledgedOrReset) {
  OutputFlow flow;
  std::vector<size_t> emitted;
  for (size_t bytes : {10, 20, 30}) flow.send(bytes, [&] { emitted.push_back(bytes); });
  EXPECT_EQ(emitted, (std::vector<size_t>{10, 20, 30}));
  EXPECT_EQ(flow.unacknowledged(), 60u);
  flow.acknowledge(2);  // the oldest two
  EXPECT_EQ(flow.unacknowledged(), 30u);
  flow.acknowledge(ACK_EVENTS_MAX);  // more than were sent: nothing is outstanding
  EXPECT_EQ(flow.unacknowledged(), 0u);
  send(flow, 2, 7);
  EXPECT_EQ(flow.unacknowledged(), 14u);
  flow.reset();
  EXPECT_EQ(flow.unacknowledged(), 0u);
  flow.acknowledge(1);  // acknowledging what was sent before the reset changes nothing
  send(flow, 1, 5);
  EXPECT_EQ(flow.unacknowledged(), 5u);
}

TEST(OutputFlow, AReaderPastTheHighMarkWaitsUntilBelowTheLowMarkOrReleased) {
  OutputFlow flow;
  std::atomic<bool> released = false;
  const auto wait = [&] {
    return std::async(std::launch::async, [&] { flow.wait_for_room([&] { return released.load(); }); });
  };
  send(flow, HIGH_WATERMARK / EVENT);  // exactly at the high mark: no wait
  wait().get();

  send(flow, 1);  // 17 events, past the high mark
  auto waiting = wait();
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  flow.acknowledge(9);  // 8 left: exactly the low mark, not below it
  EXPECT_EQ(flow.unacknowledged(), LOW_WATERMARK);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  flow.acknowledge(1);
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);

  // A reset releases it, and so does its own condition once it is woken to read it.
  send(flow, 10);
  waiting = wait();
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  flow.reset();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  send(flow, 17);
  waiting = wait();
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  released = true;
  flow.wake();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}
