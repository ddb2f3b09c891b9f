#include "console_http.h"

#include <algorithm>

#include "json_text.h"

namespace console_http {
namespace {

// Client ids are short random texts of the page; a longer or odder one is not ours.
constexpr size_t CLIENT_ID_MAX = 64;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_post(const std::string& method) {
  return method.size() == 4 && std::equal(method.begin(), method.end(), "post", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// "/d/" followed by one or more characters, none of them "/": a provision link.
bool is_provision_link(const std::string& path) {
  return path.size() > 3 && path.starts_with("/d/") && path.find('/', 3) == std::string::npos;
}

}  // namespace

bool route_allowed(const std::string& method, const std::string& url_path, bool credentialed) {
  if (method == "GET" && url_path == "/api/policy") return true;
  if (credentialed) {
    return method == "POST" && (url_path == "/api/device-report" || url_path == "/api/agent-posture" ||
                                url_path == "/api/prompt-event" || url_path == "/api/alerts");
  }
  if (method == "GET") return url_path == "/api/health" || url_path == "/api/signup/claim" || is_provision_link(url_path);
  return method == "POST" && url_path == "/api/signup";
}

std::optional<std::string> client_id_header(const std::optional<std::string>& client_id) {
  if (!client_id || client_id->empty() || client_id->size() > CLIENT_ID_MAX) return std::nullopt;
  if (!std::ranges::all_of(*client_id, [](char c) { return is_ascii_alnum(c) || c == '-'; })) return std::nullopt;
  return client_id;
}

Result<json> send(const ConsoleTarget& target, const std::string& method, const std::optional<json>& body,
                  const std::optional<std::string>& client_id, std::chrono::milliseconds timeout) {
  return send_with(target, method, body, client_id, timeout, {});
}

Result<json> send_with(const ConsoleTarget& target, const std::string& method, const std::optional<json>& body,
                       const std::optional<std::string>& client_id, std::chrono::milliseconds timeout,
                       const Headers& extra_headers) {
  http_client::Request request{.method = is_post(method) ? http_client::Method::Post : http_client::Method::Get,
                               .url = target.url,
                               .headers = {},
                               .body = std::nullopt,
                               .timeout = timeout};
  if (target.install_token) request.headers.emplace_back("X-Install-Token", *target.install_token);
  if (client_id) request.headers.emplace_back("X-Client-Id", *client_id);
  request.headers.insert(request.headers.end(), extra_headers.begin(), extra_headers.end());
  if (body && !body->is_null()) {
    request.body = json_text::compact(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  const auto reply = http_client::fetch(request);
  if (!reply) return fail(reply.error());
  // A body that could not be read, or is not JSON (the empty body included), reads as null.
  json parsed = nullptr;
  if (const auto text = http_client::body_text(*reply)) parsed = json_text::parse(*text).value_or(nullptr);
  return json{{"body", std::move(parsed)}, {"status", reply->status}};
}

}  // namespace console_http
