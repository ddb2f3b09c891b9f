#pragma once
// The credentialed console channel.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace console_http {

// One console call as the page (or a host service) asks for it.
struct ConsoleRequest {
  std::string method;
  std::string path;
  std::optional<nlohmann::json> body;
  bool credentialed = false;
  std::optional<std::string> base;
  std::optional<std::string> client_id;  // key "clientId"
};

}  // namespace console_http
