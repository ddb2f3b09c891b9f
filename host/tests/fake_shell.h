#pragma once
// A shell backend for tests: it records every event the host emits and lets a test wait for
// the events it expects, from whatever thread they come.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"

struct RecordedEvent {
  std::optional<std::string> window;
  std::string name;
  nlohmann::json payload;
};

class FakeShell final : public ShellBackend {
 public:
  explicit FakeShell(Term* term = nullptr) : term_(term) {}

  void emit(const std::optional<std::string>& window, const std::string& event,
            const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({window, event, payload});
    }
    changed_.notify_all();
  }
  Term* term() override { return term_; }
  [[noreturn]] void restart() override { std::abort(); }
  Result<std::string> app_data_dir() override { return fail("no data directory in tests"); }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events of one name, in order.
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Every "term-data" text joined.
  std::string data_text() const {
    std::string out;
    for (const auto& p : payloads("term-data")) out += p.get<std::string>();
    return out;
  }
  size_t count(const std::string& name) const { return payloads(name).size(); }

  // Waits until the recorded events satisfy `done`; false when the time ran out first.
  bool wait_until(const std::function<bool(const FakeShell&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t seen;
      {
        std::lock_guard lock(mutex_);
        seen = events_.size();
      }
      if (done(*this)) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return events_.size() != seen; })) return false;
    }
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return wait_until([&](const FakeShell& s) { return s.data_text().find(text) != std::string::npos; }, limit);
  }

 private:
  Term* term_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};
