#include "browsers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <vector>

#include "ai_catalog.h"
#include "json_text.h"
#include "utf8.h"

namespace platform {

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

// Past this many records a browser's (or Safari's) list stops: a profile with thousands of
// extensions costs no more than this many manifest reads.
constexpr size_t MAX_EXTENSIONS = 100;
// The most profiles of one browser that are read. A person keeps a handful; anything running as
// the user can fill a browser's directory with thousands of links to one heavy profile, each of
// which would have its extensions listed, or its add-on registry of megabytes read and parsed,
// again.
constexpr size_t MAX_PROFILES = 50;
// The most extension directories of one browser that are looked into, whether or not they give a
// record: room for many an extension whose manifest is missing, while a profile of thousands
// of empty or unreadable ones costs a bounded number of listings.
constexpr size_t MAX_EXAMINED_EXTENSIONS = 10 * MAX_EXTENSIONS;
constexpr milliseconds PLUGINKIT_TIMEOUT{10'000};

// Permissions that reach every site or the browser's private state.
constexpr std::array<std::string_view, 11> BROAD_PERMISSIONS{
    "<all_urls>", "*://*/*",    "http://*/*",         "https://*/*",   "tabs",    "cookies",
    "history",    "webRequest", "webRequestBlocking", "clipboardRead", "debugger"};

constexpr std::array<std::string_view, 3> SAFARI_EXTENSION_POINTS{
    "com.apple.Safari.web-extension", "com.apple.Safari.extension", "com.apple.Safari.content-blocker"};

enum class Kind { Chromium, Firefox };
struct Browser {
  std::string_view name;
  Kind kind;
  std::string_view dir;  // below the home directory
};

constexpr std::array<Browser, 7> MAC_BROWSERS{{
    {"Google Chrome", Kind::Chromium, "/Library/Application Support/Google/Chrome"},
    {"Microsoft Edge", Kind::Chromium, "/Library/Application Support/Microsoft Edge"},
    {"Brave", Kind::Chromium, "/Library/Application Support/BraveSoftware/Brave-Browser"},
    {"Arc", Kind::Chromium, "/Library/Application Support/Arc/User Data"},
    {"Vivaldi", Kind::Chromium, "/Library/Application Support/Vivaldi"},
    {"Opera", Kind::Chromium, "/Library/Application Support/com.operasoftware.Opera"},
    {"Firefox", Kind::Firefox, "/Library/Application Support/Firefox/Profiles"},
}};

constexpr std::array<Browser, 6> LINUX_BROWSERS{{
    {"Google Chrome", Kind::Chromium, "/.config/google-chrome"},
    {"Chromium", Kind::Chromium, "/.config/chromium"},
    {"Microsoft Edge", Kind::Chromium, "/.config/microsoft-edge"},
    {"Brave", Kind::Chromium, "/.config/BraveSoftware/Brave-Browser"},
    {"Vivaldi", Kind::Chromium, "/.config/vivaldi"},
    {"Firefox", Kind::Firefox, "/.mozilla/firefox"},
}};

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_dir(const machine::View& view, const std::string& path) {
  return view.path_kind(path) == machine::PathKind::Directory;
}

std::optional<json> read_json(const machine::View& view, const std::string& path) {
  const file_reader::ReadResult text = view.read_file(path, file_reader::APP_DATA_CAP);
  return text ? json_text::parse(*text) : std::nullopt;
}

json record(const json& catalog, std::string name, std::string id, bool broad) {
  const std::optional<std::string> ai = ai_ext_match(catalog, name, id);
  return {{"ai", ai.has_value()},
          {"aiId", ai ? json(*ai) : json(nullptr)},
          {"broad", broad},
          {"id", std::move(id)},
          {"name", std::move(name)}};
}

bool asks_broadly(const json& manifest) {
  const auto broad_in = [&](std::string_view key) {
    const json* list = json_text::member(manifest, key);
    if (list == nullptr || !list->is_array()) return false;
    for (const json& item : *list) {
      if (item.is_string() &&
          std::ranges::find(BROAD_PERMISSIONS, item.get_ref<const std::string&>()) != BROAD_PERMISSIONS.end()) {
        return true;
      }
    }
    return false;
  };
  return broad_in("host_permissions") || broad_in("permissions");
}

// A locale names a directory under "_locales": one that could climb out of it is not followed.
bool is_plain_locale(std::string_view locale) {
  return locale.find('/') == std::string_view::npos && locale.find('\\') == std::string_view::npos &&
         locale.find("..") == std::string_view::npos;
}

// The display name of a "__MSG_key__" reference, looked up in the extension's own messages.
std::optional<std::string> message_name(const machine::View& view, const std::string& version_dir, const json& manifest,
                                        std::string key) {
  while (key.ends_with("__")) key.resize(key.size() - 2);
  std::vector<std::string> locales;
  const std::string* preferred = json_text::string_member(manifest, "default_locale");
  if (preferred == nullptr)
    locales.push_back("en");
  else if (is_plain_locale(*preferred))
    locales.push_back(*preferred);
  locales.insert(locales.end(), {"en", "en_US"});
  for (const std::string& locale : locales) {
    const auto messages = read_json(view, version_dir + "/_locales/" + locale + "/messages.json");
    if (!messages || !messages->is_object()) continue;
    for (const auto& [name, entry] : messages->items()) {
      if (!equals_ascii_case(name, key)) continue;
      if (const std::string* message = json_text::string_member(entry, "message")) return *message;
      break;
    }
  }
  return std::nullopt;
}

std::optional<json> chromium_extension(const machine::View& view, const json& catalog, const std::string& dir,
                                       const std::string& id) {
  const auto entries = machine::list_all(view.list_dir, dir);
  if (!entries) return std::nullopt;
  const auto version = std::ranges::find_if(*entries, [&](const auto& e) { return is_dir(view, dir + "/" + e.name); });
  if (version == entries->end()) return std::nullopt;
  const std::string version_dir = dir + "/" + version->name;
  const auto manifest = read_json(view, version_dir + "/manifest.json");
  if (!manifest) return std::nullopt;
  const std::string* manifest_name = json_text::string_member(*manifest, "name");
  std::string name = manifest_name ? *manifest_name : id;
  if (name.starts_with("__MSG_")) name = message_name(view, version_dir, *manifest, name.substr(6)).value_or(id);
  return record(catalog, std::move(name), id, asks_broadly(*manifest));
}

json chromium_extensions(const machine::View& view, const json& catalog, const std::string& root) {
  json out = json::array();
  std::set<std::string> seen;
  size_t profiles = 0;
  size_t examined = 0;
  for (const machine::DirEntry& profile :
       machine::list_all(view.list_dir, root).value_or(std::vector<machine::DirEntry>{})) {
    if (profiles == MAX_PROFILES) return out;
    const std::string extensions = root + "/" + profile.name + "/Extensions";
    if (!is_dir(view, extensions)) continue;
    ++profiles;
    for (const machine::DirEntry& entry :
         machine::list_all(view.list_dir, extensions).value_or(std::vector<machine::DirEntry>{})) {
      if (out.size() == MAX_EXTENSIONS || examined == MAX_EXAMINED_EXTENSIONS) return out;
      const std::string id = utf8::lossy(entry.name);
      if (id.starts_with('.') || id == "Temp" || seen.contains(id)) continue;
      seen.insert(id);
      ++examined;
      if (auto found = chromium_extension(view, catalog, extensions + "/" + entry.name, id))
        out.push_back(std::move(*found));
    }
  }
  return out;
}

json firefox_extensions(const machine::View& view, const json& catalog, const std::string& root) {
  json out = json::array();
  size_t profiles = 0;
  for (const machine::DirEntry& profile :
       machine::list_all(view.list_dir, root).value_or(std::vector<machine::DirEntry>{})) {
    if (profiles == MAX_PROFILES) return out;
    const file_reader::ReadResult text =
        view.read_file(root + "/" + profile.name + "/extensions.json", file_reader::APP_DATA_CAP);
    // An entry without a registry (profiles.ini, a crash report folder) is no profile.
    if (!text && text.error() == file_reader::ReadError::Missing) continue;
    ++profiles;
    const auto registry = text ? json_text::parse(*text) : std::nullopt;
    const json* addons = registry ? json_text::member(*registry, "addons") : nullptr;
    if (addons == nullptr || !addons->is_array()) continue;
    for (const json& addon : *addons) {
      if (out.size() == MAX_EXTENSIONS) return out;
      const std::string* type = json_text::string_member(addon, "type");
      const std::string* location = json_text::string_member(addon, "location");
      if (type == nullptr || *type != "extension" || location == nullptr || *location != "app-profile") continue;
      const std::string* id_text = json_text::string_member(addon, "id");
      const std::string id = id_text ? *id_text : "";
      const json* locale = json_text::member(addon, "defaultLocale");
      const std::string* name = locale ? json_text::string_member(*locale, "name") : nullptr;
      out.push_back(record(catalog, name ? *name : id, id, false));
    }
  }
  return out;
}

json safari_extensions(const machine::View& view, const json& catalog) {
  json out = json::array();
  std::set<std::string> seen;
  for (std::string_view point : SAFARI_EXTENSION_POINTS) {
    const auto listing = view.run("pluginkit", {"-m", "-A", "-v", "-p", std::string(point)}, PLUGINKIT_TIMEOUT);
    if (!listing) continue;
    for (size_t start = 0; start <= listing->size();) {
      if (out.size() == MAX_EXTENSIONS) return out;
      const size_t end = std::min(listing->find('\n', start), listing->size());
      std::string_view line = std::string_view(*listing).substr(start, end - start);
      start = end + 1;
      std::string token;
      for (size_t at = 0; at < line.size();) {
        const size_t word_start = line.find_first_not_of(" \t\r", at);
        if (word_start == std::string_view::npos) break;
        const size_t word_end = std::min(line.find_first_of(" \t\r", word_start), line.size());
        const std::string_view word = line.substr(word_start, word_end - word_start);
        if (word.find('.') != std::string_view::npos) {
          token = word;
          break;
        }
        at = word_end;
      }
      const std::string id = token.substr(0, token.find('('));
      if (id.empty() || id.starts_with("com.apple.") || !seen.insert(id).second) continue;
      out.push_back(record(catalog, id.substr(id.rfind('.') + 1), id, false));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ai_ext_match(const json& catalog, std::string_view name, std::string_view id) {
  const json* extensions = json_text::member(catalog, "extensions");
  if (extensions == nullptr || !extensions->is_array()) return std::nullopt;
  const std::string lower = utf8::lower(name);
  for (const json& entry : *extensions) {
    const auto listed = [&](std::string_view key, auto&& test) {
      const json* list = json_text::member(entry, key);
      if (list == nullptr || !list->is_array()) return false;
      return std::ranges::any_of(*list,
                                 [&](const json& s) { return s.is_string() && test(s.get_ref<const std::string&>()); });
    };
    const bool matches = listed("ids", [&](const std::string& s) { return equals_ascii_case(s, id); }) ||
                         listed("keywords", [&](const std::string& s) { return lower.find(s) != std::string::npos; });
    if (!matches) continue;
    const std::string* catalog_id = json_text::string_member(entry, "id");
    return catalog_id ? std::optional(*catalog_id) : std::nullopt;
  }
  return std::nullopt;
}

json browsers(const machine::View& view, const json& catalog) {
  json out = json::array();
  const auto add = [&](const Browser& browser) {
    const std::string root = view.home + std::string(browser.dir);
    if (!machine::exists(view, root)) return;
    out.push_back({{"browser", browser.name},
                   {"extensions", browser.kind == Kind::Chromium ? chromium_extensions(view, catalog, root)
                                                                 : firefox_extensions(view, catalog, root)}});
  };
  if (view.os == "darwin") {
    for (const Browser& browser : MAC_BROWSERS) add(browser);
    if (machine::exists(view, "/Applications/Safari.app")) {
      out.push_back({{"browser", "Safari"}, {"extensions", safari_extensions(view, catalog)}});
    }
  } else if (view.os == "linux") {
    for (const Browser& browser : LINUX_BROWSERS) add(browser);
  }
  return out;
}

}  // namespace platform
