#pragma once
// The agent session state: one per application, created empty at start-up and shared between
// the main thread and the kill-session watcher. Each of its slots is locked by itself: no
// operation holds two slots at once, nor holds one while it emits an event or waits for the
// agent. A session's output gate and then the output flow are locked across an emission,
// always in that order.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "term_flow.h"

namespace pty {
class Child;
}  // namespace pty
class UniqueFd;

// Whether the output of one session may still reach the page. A replaced session's gate is
// closed before its agent is ended, so its last output and its "term-exit" are never taken
// for those of the session that replaced it. It also says whether the session's agent has
// ended, which lets its reader drain what the agent left without waiting for the page.
class OutputGate {
 public:
  // Runs `emit` while the gate is open. The gate's own lock is held only across that call,
  // which hands the event over without waiting for the page.
  template <class Emit>
  void pass(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (open_) emit();
  }
  // Runs `work` with the session's output held back, so that what it emits comes before
  // anything the session emits later (the kill line before the reader's "term-exit").
  template <class Work>
  void hold(Work&& work) {
    std::lock_guard lock(mutex_);
    work();
  }
  // From its return on, nothing passes any more.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Read without the gate's lock, by a reader waiting for the page under the flow's lock.
  bool is_open() const { return open_; }

  // The agent was killed or has exited: whatever it still prints is what it left behind.
  void end_agent() { agent_ended_ = true; }
  bool agent_ended() const { return agent_ended_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> open_ = true;
  std::atomic<bool> agent_ended_ = false;
};

struct Term {
  template <class T>
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<T> value;

    // What the slot holds now.
    std::shared_ptr<T> get() {
      std::lock_guard lock(mutex);
      return value;
    }
    // Puts `next` in and returns what was there.
    std::shared_ptr<T> exchange(std::shared_ptr<T> next) {
      std::lock_guard lock(mutex);
      return std::exchange(value, std::move(next));
    }
  };

  Slot<UniqueFd> writer;    // input to the current agent (term_input)
  Slot<UniqueFd> master;    // the current terminal itself (term_resize)
  Slot<pty::Child> killer;  // the current agent, taken out by a kill
  Slot<OutputGate> output;  // the current session's output gate (replaced by term_open only)
  // What the page has been sent and not yet acknowledged, over every session (reset by
  // term_open). Shared, because the session's threads may outlive whoever made the state.
  const std::shared_ptr<OutputFlow> flow = std::make_shared<OutputFlow>();
};
