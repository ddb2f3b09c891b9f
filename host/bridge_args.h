#pragma once
// Reading a command's arguments from the page's argument object: one reader per argument kind,
// each giving the value or the bridge's complete error text for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clip_guard_run.h"
#include "console_http.h"
#include "result.h"

namespace bridge_args {

using json = nlohmann::json;

// The argument side of one invocation as the page sent it.
struct Payload {
  json object = json::object();  // the argument object
  bool bytes = false;            // the page sent a byte payload instead of an argument object
};

// Reads the arguments of one invocation of the command `command`. Every error is the text the
// page receives: "invalid args `{key}` for command `{name}`: {reason}".
class Reader {
 public:
  Reader(std::string command, const Payload& payload) : command_(std::move(command)), payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  Result<uint64_t> u64(std::string_view key) const;
  Result<uint64_t> u64_between(std::string_view key, uint64_t min, uint64_t max) const;
  Result<json> any(std::string_view key) const;  // the key must be present; null is a value
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  Result<std::optional<std::vector<clip_guard_run::FindingIn>>> optional_findings(std::string_view key) const;
  Result<console_http::ConsoleRequest> console_request(std::string_view key) const;

 private:
  // The value under the key: nullptr when it is absent (or null, for an optional kind), or the
  // complete error text.
  Result<const json*> find(std::string_view key, bool optional) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  template <class T, class Convert>
  Result<T> required(std::string_view key, Convert convert) const;
  template <class T, class Convert>
  Result<std::optional<T>> optional(std::string_view key, Convert convert) const;

  std::string command_;
  const Payload& payload_;
};

}  // namespace bridge_args
