#include "worker_pool.h"

#include <cstdio>
#include <system_error>

namespace worker_pool {

Pool::Pool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Pool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
      ++idle_;
    } catch (const std::system_error& error) {
      // The task stays queued for a worker that exists; with none at all it runs here, so it
      // still settles.
      std::fprintf(stderr, "[zelvor] worker pool: cannot start a thread: %s\n", error.what());
      if (threads_.empty()) {
        auto only = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        only();
        return;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    task();
    lock.lock();
    ++idle_;
  }
}

}  // namespace worker_pool
