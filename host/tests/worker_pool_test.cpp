#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

TEST(WorkerPool, TasksRunAtTheSameTime) {
  worker_pool::Pool pool(4);
  // Each task waits for the other: they finish only when both run at once.
  std::latch both(2);
  std::promise<void> first_done, second_done;
  pool.submit([&] {
    both.arrive_and_wait();
    first_done.set_value();
  });
  pool.submit([&] {
    both.arrive_and_wait();
    second_done.set_value();
  });
  first_done.get_future().get();
  second_done.get_future().get();
}

TEST(WorkerPool, CapQueuesInOrderAndDestructorDrains) {
  std::vector<int> order;
  std::mutex mutex;
  {
    worker_pool::Pool pool(1);
    for (int i = 0; i < 50; ++i) {
      pool.submit([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, SubmitFromManyThreads) {
  std::atomic<int> ran{0};
  {
    worker_pool::Pool pool(8);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 8; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
      });
    }
    for (auto& s : submitters) s.join();
  }
  EXPECT_EQ(ran, 800);
}
