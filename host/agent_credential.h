#pragma once
// The agent credential's home: the operating system's credential store. Here that is the
// Secret Service (libsecret), reached behind the small interface below so that the session
// logic is tested against a fake and nothing secret is ever written to a file in clear.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace agent_credential {

// The name of the agent credential's item (the same name as the legacy configuration key).
inline constexpr const char* AGENT_TOKEN = "agentToken";

class Store {
 public:
  virtual ~Store() = default;
  // The item's value, nothing when the store holds no such item, or an error when the store
  // cannot be reached.
  virtual Result<std::optional<std::string>> read(const std::string& name) const = 0;
  // Creates the item or replaces its value.
  virtual Result<void> write(const std::string& name, const std::string& value) = 0;
  // Removes the item; removing an absent item succeeds.
  virtual Result<void> remove(const std::string& name) = 0;
};

// The AI provider's OAuth tokens begin with these 10 characters; its other tokens are API keys.
inline constexpr std::string_view OAUTH_TOKEN_PREFIX = "sk-ant-oat";

bool is_oauth_token(std::string_view token);

// The agent credential: the store's item, else (a value kept there before the store was used)
// a non-empty string under agentToken in the user configuration. A store that cannot be
// reached counts as holding no item, and standard error says why.
std::optional<std::string> agent_token(const Store* store, const nlohmann::json& config);

// The Secret Service of the user's session bus, items under the application identifier.
// Without a Secret Service every call is an error that says so.
Store& secret_service();

}  // namespace agent_credential
