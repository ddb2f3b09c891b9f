#pragma once
// The application handle: a cheap, copyable handle to the running application. Every service
// or command that needs to reach the page, the shared agent session or the shell's data
// directory gets its own copy; there is no global one.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

struct Term;

// What a handle reaches. The desktop shell implements it; tests implement it with a fake that
// records events.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // Emits a host event to every window (no label) or to the window with the label. Callable
  // from any thread; a failed emission is dropped.
  virtual void emit(const std::optional<std::string>& window_label, const std::string& event,
                    const nlohmann::json& payload) = 0;
  // The shared agent session state, or nullptr when none is registered.
  virtual Term* term() = 0;
  // Starts the application's executable again as a new process and ends this one.
  [[noreturn]] virtual void restart() = 0;
  // The shell's per-user data directory of the application (it holds "audit.jsonl"); an error
  // when the home directory cannot be determined.
  virtual Result<std::string> app_data_dir() = 0;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<ShellBackend> backend) : backend_(std::move(backend)) {}

  void emit_all(const std::string& event, const nlohmann::json& payload) const {
    backend_->emit(std::nullopt, event, payload);
  }
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) const {
    backend_->emit(window_label, event, payload);
  }
  Term* term() const { return backend_->term(); }
  [[noreturn]] void restart() const {
    backend_->restart();
    std::abort();  // a backend that returns from restart has broken its contract
  }
  Result<std::string> app_data_dir() const { return backend_->app_data_dir(); }

 private:
  std::shared_ptr<ShellBackend> backend_;
};
