#pragma once
// The clipboard guard's list of AI applications: the AI catalogue's applications under every
// identifier the front-application adapters report for them (macOS bundle identifiers, Windows
// program names, X11 window classes), plus the policy's extra ids.
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "clip_guard.h"

namespace clip_guard_apps {

class AppList : public clip_guard::AiApps {
 public:
  // The embedded catalogue's applications plus the extra ids (the policy's aiApps, cleaned).
  static AppList builtin(std::set<std::string> extra);
  // The same over a given catalogue document; one that is not an object holds no applications.
  static AppList from_catalog(const nlohmann::json& catalog, std::set<std::string> extra);

  // Both take the id as given: the guard passes lower-cased ids.
  bool is_ai(const std::string& id) const override;
  // The catalogue name of the id, or the id itself when it has none.
  std::string display_name(const std::string& id) const override;

 private:
  std::map<std::string, std::string> names_;  // lower-cased id → display name
  std::set<std::string> extra_;
};

}  // namespace clip_guard_apps
