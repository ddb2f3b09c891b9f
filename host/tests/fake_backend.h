#pragma once
// A ShellBackend for tests: records the events emitted through the handle, holds a Term and
// answers the application data directory the test chose.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "term.h"

struct FakeBackend : ShellBackend {
  struct Event {
    std::optional<std::string> label;
    std::string name;
    nlohmann::json payload;
  };

  std::mutex mutex;
  std::vector<Event> events;
  std::unique_ptr<Term> shared_term = std::make_unique<Term>();
  Result<std::string> data_dir = fail("the home directory cannot be determined");

  void emit(const std::optional<std::string>& label, const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({label, event, payload});
  }
  Term* term() override { return shared_term.get(); }
  [[noreturn]] void restart() override { std::abort(); }
  Result<std::string> app_data_dir() override { return data_dir; }

  std::vector<Event> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// A handle over a new fake backend, and the backend to inspect.
inline std::pair<AppHandle, std::shared_ptr<FakeBackend>> fake_app() {
  auto backend = std::make_shared<FakeBackend>();
  return {AppHandle(backend), backend};
}
