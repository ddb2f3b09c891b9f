#pragma once
// The agent credential's home: the operating system's credential store. Here that is the
// Secret Service (libsecret), reached behind the small interface below so that the session
// logic is tested against a fake and nothing secret is ever written to a file in clear.
#include <optional>
#include <string>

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

// The Secret Service of the user's session bus, items under the application identifier.
// Without a Secret Service every call is an error that says so.
Store& secret_service();

}  // namespace agent_credential
