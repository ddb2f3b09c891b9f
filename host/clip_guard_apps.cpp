#include "clip_guard_apps.h"

#include "ai_catalog.h"
#include "json_text.h"

namespace clip_guard_apps {
namespace {

using json = nlohmann::json;

// A Windows program path reduced to its file name, which is what the system reports.
std::string program_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The application's identifiers in key order: bundle identifiers, program names, then the
// X11 window classes.
std::vector<std::string> keys_of(const json& app) {
  std::vector<std::string> keys;
  const auto add_all = [&](const char* key, auto reduce) {
    const json& list = json_text::member_or_null(app, key);
    if (!list.is_array()) return;
    for (const auto& value : list) {
      if (value.is_string()) keys.push_back(clip_guard::ascii_lower(reduce(value.get<std::string>())));
    }
  };
  const auto as_is = [](const std::string& id) { return id; };
  add_all("macBundle", as_is);
  add_all("win", program_name);
  add_all("linuxWmClass", as_is);
  return keys;
}

}  // namespace

AppList AppList::from_catalog(const json& catalog, std::set<std::string> extra) {
  AppList list;
  list.extra_ = std::move(extra);
  const json& apps = json_text::member_or_null(catalog, "apps");
  if (!apps.is_array()) return list;
  for (const auto& app : apps) {
    const json& name = json_text::member_or_null(app, "name");
    const std::string display = name.is_string() ? name.get<std::string>() : std::string();
    // An id claimed by two entries keeps the earlier entry's name.
    for (auto& key : keys_of(app)) list.names_.emplace(std::move(key), display);
  }
  return list;
}

AppList AppList::builtin(std::set<std::string> extra) { return from_catalog(platform::ai_catalog(), std::move(extra)); }

bool AppList::is_ai(const std::string& id) const { return names_.contains(id) || extra_.contains(id); }

std::string AppList::display_name(const std::string& id) const {
  const auto found = names_.find(id);
  return found == names_.end() || found->second.empty() ? id : found->second;
}

}  // namespace clip_guard_apps
