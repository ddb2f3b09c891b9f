#pragma once
// Flow control of the agent's output towards the page. The host counts every "term-data" event
// it hands to the page, with its size; the page acknowledges events once its terminal widget
// has written them and the output review has taken their text; the session's reader stops
// reading the agent's terminal while too much is unacknowledged. A flood then slows the agent
// down the way a real terminal does, and what waits between the host and the page stays
// bounded instead of growing with the burst.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Past this many unacknowledged bytes the reader stops reading: enough for several frames of a
// fast agent, so a page that keeps up never makes it wait.
inline constexpr size_t HIGH_WATERMARK = size_t{1} << 20;
// It reads again below this many, half the high mark, so it does not stop and start at every
// acknowledgement of a page that is just keeping up.
inline constexpr size_t LOW_WATERMARK = size_t{512} << 10;
// The most events one acknowledgement may name: a page acknowledges what it was sent, far
// fewer events than this between two of its acknowledgements.
inline constexpr uint64_t ACK_EVENTS_MAX = 1'000'000;

class OutputFlow {
 public:
  // Hands one "term-data" event of `bytes` bytes over through `emit` and counts it. Both happen
  // under one lock, so the count keeps the order in which the events went out. `emit` must
  // not wait for the page. (The shell delivers an event of its main thread at once, perhaps
  // ahead of reader events still queued for it; that moves which sizes an acknowledgement
  // takes away for a moment, never how many events are outstanding.)
  template <class Emit>
  void send(size_t bytes, Emit&& emit) {
    std::lock_guard lock(mutex_);
    emit();
    sent_.push_back(bytes);
    unacknowledged_ += bytes;
  }

  // The page has taken the oldest `events` events. Naming more than are outstanding (a page
  // that acknowledges what was sent before the count was reset) empties the count.
  void acknowledge(uint64_t events);

  // A new page or a new session: nothing is outstanding any more, and a waiting reader reads
  // again.
  void reset();

  // Returns at once while at most HIGH_WATERMARK bytes are unacknowledged; past it, waits until
  // fewer than LOW_WATERMARK are, or until `released()` holds. `released` is asked under the
  // flow's lock, so it must only read flags; whoever changes what it reads calls `wake` after.
  template <class Released>
  void wait_for_room(Released&& released) {
    std::unique_lock lock(mutex_);
    if (unacknowledged_ <= HIGH_WATERMARK) return;
    room_.wait(lock, [&] { return unacknowledged_ < LOW_WATERMARK || released(); });
  }

  // Makes every waiting reader ask its `released` again.
  void wake();

  // The bytes sent and not yet acknowledged.
  size_t unacknowledged() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<size_t> sent_;  // the sizes of the unacknowledged events, oldest first
  size_t unacknowledged_ = 0;
};
