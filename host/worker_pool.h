#pragma once
// The host's asynchronous task runtime: a pool of worker threads for the asynchronous commands
// (console calls, the update check, the slow inventory scans). A task that waits on the network
// must not hold up another, so the pool adds a thread whenever every worker is busy, up to a cap.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace worker_pool {

class Pool {
 public:
  // `max_threads` bounds how many tasks run at once; further tasks wait in order.
  explicit Pool(size_t max_threads);
  ~Pool();  // finishes the queued tasks, then joins the workers
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a task; it runs on a worker thread. Callable from any thread.
  void submit(std::function<void()> task);

 private:
  void work();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace worker_pool
