#include "main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What one handed-over call saw: the thread it ran on, and the order of the calls.
struct Call {
  std::vector<int>* order;
  int number;
  std::thread::id ran_on{};
  bool notified = false;
};

gboolean record(gpointer data) {
  auto* call = static_cast<Call*>(data);
  call->ran_on = std::this_thread::get_id();
  call->order->push_back(call->number);
  return G_SOURCE_REMOVE;
}

void notified(gpointer data) { static_cast<Call*>(data)->notified = true; }

// Turns the default main context on this thread until nothing is left to dispatch.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The window's thread between two turns of its loop owns no context: a worker that hands work over
// then must not run it itself (g_main_context_invoke would, having taken the context).
TEST(MainThread, WorkFromAnotherThreadRunsOnlyOnTheLoopsThreadInOrder) {
  drain();
  std::vector<int> order;
  std::vector<Call> calls;
  for (int i = 0; i < 3; ++i) calls.push_back({&order, i});
  std::thread worker([&] {
    for (auto& call : calls) main_thread::invoke(record, &call, notified);
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "ran on the worker, before the loop turned";

  drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.ran_on, std::this_thread::get_id());
    EXPECT_TRUE(call.notified);
  }
}

TEST(MainThread, WorkOfTheLoopsOwnThreadRunsAtOnce) {
  std::vector<int> order;
  Call call{&order, 7};
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  main_thread::invoke(record, &call, notified);
  g_main_context_release(g_main_context_default());
  EXPECT_EQ(order, (std::vector<int>{7}));
  EXPECT_EQ(call.ran_on, std::this_thread::get_id());
  EXPECT_TRUE(call.notified);
}

}  // namespace
