#pragma once
// The user configuration file "config.json" of the per-user configuration directory, with
// the legacy "~/.belmot" as a read-only fallback. Read again at every use; never cached.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "result.h"

// The user configuration as a JSON value: an empty object when the file is missing,
// unreadable, not UTF-8 or not JSON; any other JSON value as it is (a hand-written array
// stays an array, on which every key lookup finds nothing). Never fails.
nlohmann::json read_config(const platform::EnvReader& env = platform::process_env);

// Whether a writer that must not lose what the file holds may rewrite it: true when there is no
// file, or when it holds a JSON object; false for a file that cannot be read, is not UTF-8, is
// not JSON (a hand edit gone wrong) or holds another JSON value, which stays the user's to mend.
// The agent commands ask this first, since `read_config` reads all of those as an empty object.
bool config_rewritable(const platform::EnvReader& env = platform::process_env);

// The one rule every writer of the user configuration follows: create the configuration
// directory, read the current value (a non-object counts as an empty object), set each
// top-level key of `keys` (in ascending key order, replacing old values whole), and rewrite
// the file owner-only in its pretty form. A `keys` that is not an object sets nothing; the
// file is still rewritten. The write always goes to "~/.zelvor/config.json", so the first
// write after reading the legacy file copies its keys across; the legacy file is never
// touched. Failure: the operating-system error text of the directory or the file.
Result<void> write_config_keys(const nlohmann::json& keys, const platform::EnvReader& env = platform::process_env);

// The same rule for a writer that also takes keys out of the file (the agent credential,
// which moves to the credential store): each key of `removed` is deleted before `keys` are
// set.
Result<void> write_config_keys(const nlohmann::json& keys, const std::vector<std::string>& removed,
                               const platform::EnvReader& env = platform::process_env);
