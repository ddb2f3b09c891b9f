#include "term_flow.h"

void OutputFlow::acknowledge(uint64_t events) {
  {
    std::lock_guard lock(mutex_);
    for (; events > 0 && !sent_.empty(); --events) {
      unacknowledged_ -= sent_.front();
      sent_.pop_front();
    }
    if (unacknowledged_ >= LOW_WATERMARK) return;  // no waiting reader may read yet
  }
  room_.notify_all();
}

void OutputFlow::reset() {
  {
    std::lock_guard lock(mutex_);
    sent_.clear();
    unacknowledged_ = 0;
  }
  room_.notify_all();
}

void OutputFlow::wake() {
  // Taken so that a flag set just before cannot fall between a waiter's check and its wait.
  { std::lock_guard lock(mutex_); }
  room_.notify_all();
}

size_t OutputFlow::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return unacknowledged_;
}
