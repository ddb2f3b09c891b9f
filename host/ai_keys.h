#pragma once
// AI provider API keys lying in plain text on the device: in shell start-up files, in the
// configuration directories of AI command-line tools and in ".env" files of the home directory
// and the usual code folders. A finding names the provider, the kind of place and, where it
// names no project, the place; the key itself is reported only as its keyed hash and never
// leaves this module. Only reads, within fixed limits, and never fails.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine.h"

namespace ai_keys {

// (key text) → its keyed pseudonym.
using Hasher = std::function<std::string(std::string_view key)>;

struct KeyFinding {
  std::string provider;
  std::string location_class;           // "shell-rc", "ai-cli-config" or "dotenv"
  std::optional<std::string> location;  // "~/..."; nothing for ".env" files of code folders
  std::string key_hash;
};

nlohmann::json to_json(const KeyFinding& finding);

// One key found in a line: the provider of its shape and the key text.
struct KeyMatch {
  std::string provider;
  std::string key;
};

// The keys of one line in shape order. With `every_shape` a shape that needs an AI word beside
// it counts without one (the file lies in an AI tool's own directory).
std::vector<KeyMatch> keys_in_line(std::string_view line, bool every_shape);

// Every finding of the home directory, in discovery order; one per provider, place and key.
std::vector<KeyFinding> scan_keys_at_rest(const machine::View& view, const Hasher& hash);

// A directory's entries sorted by the bytes of their names, those not named in UTF-8 left
// out; nothing readable gives an empty list.
std::vector<machine::DirEntry> list_dir(const machine::View& view, const std::string& dir);

}  // namespace ai_keys
