#pragma once
// The clipboard guard's host side: its start at set-up and its published status. For now the
// guard only publishes its first status (guard off, no verified policy); the watcher and the
// policy threads join here.
#include <optional>

#include <nlohmann/json.hpp>

#include "app_handle.h"

namespace clip_guard_run {

// Called once by the setup hook: publishes the first status. Returns at once.
void start(const AppHandle& app);

// Builds the status object from the published state, stores it for `clipguard_status` and
// emits "clipguard-status" to all windows. A given last action replaces the stored one.
void refresh_status(const AppHandle& app, const std::optional<nlohmann::json>& last_action = std::nullopt);

// The status reported before anything was published.
nlohmann::json unpublished_status();

}  // namespace clip_guard_run
