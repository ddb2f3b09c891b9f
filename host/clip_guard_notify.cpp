#include "clip_guard_notify.h"

#include "child_process.h"
#include "text_escape.h"

namespace clip_guard_notify {
namespace {

constexpr const char* NOTIFIER = "notify-send";
constexpr const char* APP_NAME = "Zelvor";

}  // namespace

std::vector<std::string> arguments(const std::string& title, const std::string& body) {
  return {std::string("--app-name=") + APP_NAME, "--", title, text_escape::markup(body)};
}

std::optional<std::string> program(const platform::EnvReader& env) {
  if (auto found = child_process::path_program(NOTIFIER, env("PATH").value_or(""))) return found;
  return child_process::system_program(NOTIFIER);
}

void notify(const std::string& title, const std::string& body) {
  const auto notifier = program();
  if (!notifier) return;
  (void)child_process::start_detached(*notifier, arguments(title, body));
}

}  // namespace clip_guard_notify
