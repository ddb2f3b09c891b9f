#include "ai_catalog.h"

#include <sys/stat.h>

#include <algorithm>

#include "json_text.h"

namespace platform {
namespace {

using json = nlohmann::json;

#ifdef __APPLE__
constexpr std::string_view THIS_OS = "darwin";
#else
constexpr std::string_view THIS_OS = "linux";
#endif

// Which member of an application record names its installable entries on each system.
std::optional<std::string_view> entry_member(std::string_view os) {
  if (os == "darwin") return "mac";
  if (os == "linux") return "linuxDesktop";
  return std::nullopt;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_installed(const json& entries, const std::vector<std::string>& folders) {
  if (!entries.is_array()) return false;
  for (const auto& entry : entries) {
    if (!entry.is_string()) continue;
    for (const auto& folder : folders) {
      if (path_exists(folder + "/" + entry.get<std::string>())) return true;
    }
  }
  return false;
}

}  // namespace

json parse_ai_catalog(std::string_view text) {
  auto parsed = json_text::parse(text);
  if (!parsed) return {{"apps", json::array()}, {"extensions", json::array()}};
  return std::move(*parsed);
}

const json& ai_catalog() {
  static const json catalog = parse_ai_catalog(ai_catalog_text());
  return catalog;
}

std::vector<std::string> ai_app_folders(std::string_view os, const std::string& home) {
  // Without HOME the per-user folder is the system one again.
  if (os == "darwin") return {"/Applications", home + "/Applications"};
  if (os != "linux") return {};
  // The XDG application folders of the system, the user and both flatpak installations.
  std::vector<std::string> folders = {"/usr/share/applications", "/usr/local/share/applications",
                                      "/var/lib/flatpak/exports/share/applications"};
  if (!home.empty()) {
    folders.push_back(home + "/.local/share/applications");
    folders.push_back(home + "/.local/share/flatpak/exports/share/applications");
  }
  return folders;
}

std::vector<std::string> installed_ai_apps(const json& catalog, std::string_view os,
                                           const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  const auto member = entry_member(os);
  if (!member) return names;
  const json* apps = json_text::member(catalog, "apps");
  if (apps == nullptr || !apps->is_array()) return names;
  for (const auto& app : *apps) {
    const std::string* name = json_text::string_member(app, "name");
    if (name == nullptr) continue;
    const json* entries = json_text::member(app, *member);
    if (entries == nullptr || !is_installed(*entries, folders)) continue;
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> installed_ai_apps(const EnvReader& env) {
  return installed_ai_apps(ai_catalog(), THIS_OS, ai_app_folders(THIS_OS, home(env)));
}

}  // namespace platform
