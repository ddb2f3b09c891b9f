#pragma once
// The credentialed console channel: every console call of the page (the command console_fetch)
// and the clipboard guard's alert posts. The install token goes only to the console that
// console_binding::resolve chose, only on the credentialed routes of the allow-list, only as
// "X-Install-Token", and never through a redirect.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin_config.h"
#include "http_client.h"
#include "result.h"
#include "whatwg_url.h"

namespace console_http {

using json = nlohmann::json;

// One console call as the page (or a host service) asks for it.
struct ConsoleRequest {
  std::string method;
  std::string path;          // "/" and a path, optionally "?" and a query
  std::optional<json> body;  // none (or JSON null): no body
  bool credentialed = false;
  std::optional<std::string> base;       // the console of an uncredentialed call
  std::optional<std::string> client_id;  // key "clientId"
};

// Where one console call goes, and the install token it carries (exactly for a credentialed
// call).
struct ConsoleTarget {
  whatwg_url::Url url;  // the console origin joined with the request's path and query
  std::optional<std::string> install_token;
};

// Extra headers of a call, in the order they are sent.
using Headers = http_client::Headers;

// Where a request may go. A credentialed call goes to the console that console_binding::resolve
// chose and carries the configuration's install token; its own base is never read. An
// uncredentialed call goes to its base (after the console origin rule) without a token. The
// path joined onto the console must keep its origin and be on the allow-list. A refusal text
// otherwise, the first that applies in this order: path, token, resolve, base, join, origin,
// route.
Result<ConsoleTarget> target(const ConsoleRequest& request, const std::string& host_dir, const json& config,
                             const admin_config::Admin& admin);

// One console call with the configuration given: target, then send_with with the identity
// headers, the valid client id and the 4-second time-out. The command console_fetch is this
// call with the configuration read afresh.
Result<json> fetch(const ConsoleRequest& request, const std::string& host_dir, const json& config,
                   const admin_config::Admin& admin);

// The command: `fetch` with the administrator's and the user's configuration read afresh
// (asynchronous: it may wait on the console for the whole time-out).
Result<json> console_fetch(const ConsoleRequest& request);

// "refused console path <quoted path>" for a path that must not be joined onto a console origin
// (empty, not starting with "/", starting with "//", holding a backslash, "#", a space or a control
// character); nothing for an acceptable path.
std::optional<std::string> path_refusal(const std::string& path);

// Whether the allow-list admits the method (already upper case) on the URL path (the query
// never takes part) for a credentialed or an uncredentialed call.
bool route_allowed(const std::string& method, const std::string& url_path, bool credentialed);

// The identity headers (console_binding::identity_headers of this user and host) for a
// credentialed GET (any letter case) whose URL path is exactly "/api/policy"; none for any
// other call.
Headers identity_for(const std::string& method, const whatwg_url::Url& url, bool credentialed);

// The client id to send as "X-Client-Id": 1 to 64 ASCII letters, digits and "-"; anything else
// is dropped without a message.
std::optional<std::string> client_id_header(const std::optional<std::string>& client_id);

// `send_with` without extra headers.
Result<json> send(const ConsoleTarget& target, const std::string& method, const std::optional<json>& body,
                  const std::optional<std::string>& client_id, std::chrono::milliseconds timeout);

// Sends one call and gives the console reply {"body": the reply parsed as JSON or null,
// "status": the HTTP status}: every status, a 3xx included, is a reply. An error text only when
// the call fails before the reply head (the client's text, passed on unchanged). The method is
// POST when it is "post" in any letter case, else GET; a body goes as compact JSON with sorted
// keys and "Content-Type: application/json".
Result<json> send_with(const ConsoleTarget& target, const std::string& method, const std::optional<json>& body,
                       const std::optional<std::string>& client_id, std::chrono::milliseconds timeout,
                       const Headers& extra_headers);

}  // namespace console_http
