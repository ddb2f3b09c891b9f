#pragma once
// The browsers installed for the user and their extensions: id, name, whether an extension asks
// for broad permissions, and whether it is an AI extension of the catalogue. Only browser
// metadata is read (extension manifests, the add-on registry, the system's plug-in list),
// never pages, storage or history. Nothing fails: an unreadable place is skipped.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "machine.h"

namespace platform {

// [{browser, extensions: [{ai, aiId, broad, id, name}]}] for each browser whose profile
// directory exists, in a fixed order; on "linux" the browsers' places under ~/.config and
// ~/.mozilla, on "darwin" under ~/Library/Application Support (and Safari's plug-in list).
nlohmann::json browsers(const machine::View& view, const nlohmann::json& catalog);

// The id of the first catalogue extension that lists this extension's id (any ASCII case) or
// one of whose keywords occurs in its lower-cased name; nothing when none does.
std::optional<std::string> ai_ext_match(const nlohmann::json& catalog, std::string_view name, std::string_view id);

}  // namespace platform
