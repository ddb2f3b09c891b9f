#include "shell.h"

#include "json_text.h"

namespace shell {

std::optional<EventCall> event_call(const std::string& window_label, const std::optional<std::string>& target,
                                    const std::string& name, const nlohmann::json& payload) {
  if (target && *target != window_label) return std::nullopt;
  return EventCall{name, json_text::compact(payload)};
}

}  // namespace shell
