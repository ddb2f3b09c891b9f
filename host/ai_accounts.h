#pragma once
// The accounts the agent tools on the device are signed in with, so the console can tell
// corporate from personal use without learning e-mail addresses: the Claude account as keyed
// hashes and a domain class, the GitHub login of the copilot agent as written in the GitHub
// tool's hosts file, and whether a codex login exists. Reads files only and never fails.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_hash.h"
#include "machine.h"

namespace ai_accounts {

using json = nlohmann::json;

// {"accounts": [claude, copilot, codex records, each when found]}. The tenant key is asked for
// only when a Claude account is there to be hashed.
json device_accounts(const machine::View& view, const std::function<std::optional<content_hash::Key>()>& tenant_key,
                     const std::vector<std::string>& corporate_domains);

// The claude record of an "oauthAccount" value, nothing without a usable e-mail address.
std::optional<json> claude_account(const json& oauth_account, const std::optional<content_hash::Key>& key,
                                   const std::vector<std::string>& corporate_domains);

// "corporate" when the address's domain is one of the corporate domains (whole domain, any
// letter case, a leading "@" allowed in the list), "personal" when it is not, "unknown" when
// the address has no domain or the list is empty.
std::string domain_class(std::string_view email, const std::vector<std::string>& corporate_domains);

}  // namespace ai_accounts
