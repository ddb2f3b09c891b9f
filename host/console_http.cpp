#include "console_http.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "console_binding.h"
#include "console_origin.h"
#include "json_text.h"
#include "platform.h"
#include "text_escape.h"
#include "user_config.h"

namespace console_http {
namespace {

// Client ids are short random texts of the page; a longer or odder one is not ours.
constexpr size_t CLIENT_ID_MAX = 64;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The method with the ASCII letters a to z in upper case; nothing else changes.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "/d/" followed by one or more characters, none of them "/": a provision link.
bool is_provision_link(const std::string& path) {
  return path.size() > 3 && path.starts_with("/d/") && path.find('/', 3) == std::string::npos;
}

// The code points of a text; an ill-formed byte reads as U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    visit(c < 0 ? 0xFFFD : c);
  }
}

// A path the channel joins onto a console origin: "/" first, never "//" (that would name
// another host), no backslash or fragment, no space or control character.
bool path_is_acceptable(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.starts_with("//")) return false;
  if (path.find_first_of("\\#") != std::string_view::npos) return false;
  bool acceptable = true;
  for_each_code_point(path, [&acceptable](UChar32 c) {
    if (c < 33 || (c >= 127 && c <= 159)) acceptable = false;
  });
  return acceptable;
}

// The configuration's install token: a JSON string of at least one character, as stored.
std::optional<std::string> install_token(const json& config) {
  const std::string* token = json_text::string_member(config, "installToken");
  if (token == nullptr || token->empty()) return std::nullopt;
  return *token;
}

struct Base {
  std::string origin;
  std::optional<std::string> install_token;
};

// The console a credentialed call goes to. The token is checked before the console is resolved,
// so an unenrolled device never starts a first-use migration through this channel.
Result<Base> credentialed_base(const std::string& host_dir, const json& config, const admin_config::Admin& admin) {
  auto token = install_token(config);
  if (!token) return fail("this device is not enrolled");
  const auto decision = console_binding::resolve(host_dir, config, admin);
  if (!decision.console) return fail(decision.warning.value_or("no console is recorded for this device"));
  return Base{*decision.console, std::move(token)};
}

Result<Base> uncredentialed_base(const std::optional<std::string>& base) {
  if (!base) return fail("no console named");
  auto origin = TRY(console_origin::normalize_origin(*base));
  return Base{std::move(origin), std::nullopt};
}

}  // namespace

Result<ConsoleTarget> target(const ConsoleRequest& request, const std::string& host_dir, const json& config,
                             const admin_config::Admin& admin) {
  const std::string method = ascii_upper(request.method);
  if (auto refusal = path_refusal(request.path)) return fail(*refusal);
  auto base =
      TRY(request.credentialed ? credentialed_base(host_dir, config, admin) : uncredentialed_base(request.base));
  auto url = TRY(whatwg_url::parse(base.origin + request.path));
  if (url.origin() != base.origin) {
    return fail("refused: " + request.path + " leaves the console origin " + base.origin);
  }
  const std::string url_path = url.pathname();
  if (!route_allowed(method, url_path, request.credentialed)) {
    return fail("refused console route " + method + " " + url_path);
  }
  return ConsoleTarget{std::move(url), std::move(base.install_token)};
}

Result<json> fetch(const ConsoleRequest& request, const std::string& host_dir, const json& config,
                   const admin_config::Admin& admin) {
  const auto where = TRY(target(request, host_dir, config, admin));
  const Headers identity = identity_for(request.method, where.url, request.credentialed);
  return send_with(where, request.method, request.body, client_id_header(request.client_id),
                   console_binding::CONSOLE_TIMEOUT, identity);
}

std::optional<std::string> path_refusal(const std::string& path) {
  if (path_is_acceptable(path)) return std::nullopt;
  return "refused console path " + text_escape::quoted(path);
}

bool route_allowed(const std::string& method, const std::string& url_path, bool credentialed) {
  if (method == "GET" && url_path == "/api/policy") return true;
  if (credentialed) {
    return method == "POST" && (url_path == "/api/device-report" || url_path == "/api/agent-posture" ||
                                url_path == "/api/prompt-event" || url_path == "/api/alerts");
  }
  if (method == "GET") {
    return url_path == "/api/health" || url_path == "/api/signup/claim" || is_provision_link(url_path);
  }
  return method == "POST" && url_path == "/api/signup";
}

Headers identity_for(const std::string& method, const whatwg_url::Url& url, bool credentialed) {
  if (!credentialed || ascii_upper(method) != "GET" || url.pathname() != "/api/policy") return {};
  return console_binding::identity_headers(platform::username(), platform::hostname());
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
  http_client::Request request{
      .method = ascii_upper(method) == "POST" ? http_client::Method::Post : http_client::Method::Get,
      .url = target.url.href(),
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
  const auto reply = TRY(http_client::fetch(request));
  // A body that could not be read, or is not JSON (the empty body included), reads as null.
  json parsed = nullptr;
  if (const auto text = http_client::body_text(reply)) parsed = json_text::parse(*text).value_or(nullptr);
  return json{{"body", std::move(parsed)}, {"status", reply.status}};
}

Result<json> console_fetch(const ConsoleRequest& request) {
  const auto admin = admin_config::admin();
  const json config = admin_config::effective_config(read_config(), admin);
  return fetch(request, console_binding::host_dir(), config, admin);
}

}  // namespace console_http
