#pragma once
// A credential store in memory, for tests of what reads and writes the agent credential.
#include <map>
#include <optional>
#include <string>

#include "agent_credential.h"

class FakeStore final : public agent_credential::Store {
 public:
  std::map<std::string, std::string> items;
  std::optional<std::string> failure;  // every call fails with this text when set

  Result<std::optional<std::string>> read(const std::string& name) const override {
    if (failure) return fail(*failure);
    const auto it = items.find(name);
    return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> write(const std::string& name, const std::string& value) override {
    if (failure) return fail(*failure);
    items[name] = value;
    return {};
  }
  Result<void> remove(const std::string& name) override {
    if (failure) return fail(*failure);
    items.erase(name);
    return {};
  }
};
