#pragma once
// The AI catalogue: the one embedded list of AI desktop applications and AI browser and editor
// extensions, and the installed-application view over it. Discovery is content-free: an
// application counts as installed when one of its bundles or desktop entries exists; nothing
// inside it is read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace platform {

// The catalogue document exactly as embedded (generated from host/data/ai_catalog.json).
std::string_view ai_catalog_text();

// A catalogue text parsed; {"apps": [], "extensions": []} when it is not JSON, so that every
// reader finds nothing rather than failing.
nlohmann::json parse_ai_catalog(std::string_view text);

// The embedded catalogue, parsed once per process on first use and shared by every reader.
const nlohmann::json& ai_catalog();

// The folders searched for installed applications on the named operating system ("darwin":
// the application folders; "linux": the desktop-entry folders, the home directory's only when
// it is known, that is not empty). Any other system has none.
std::vector<std::string> ai_app_folders(std::string_view os, const std::string& home);

// The names of the catalogue's applications of which an entry exists in one of the folders,
// each once, in catalogue order. On "darwin" the entries are the records' "mac" bundle names, on
// "linux" their "linuxDesktop" desktop-entry file names; "exists" means its metadata can be read
// (any kind of file, symbolic links followed).
std::vector<std::string> installed_ai_apps(const nlohmann::json& catalog, std::string_view os,
                                           const std::vector<std::string>& folders);

// The same for this machine: its own operating system, HOME from the environment.
std::vector<std::string> installed_ai_apps(const EnvReader& env = process_env);

}  // namespace platform
