#pragma once
// Which management console may receive this device's install token, and the record of that
// decision on disk. An administrator's console always wins; otherwise the console recorded
// by an enrolment in the application decides. The user configuration's serverUrl only seeds
// the record once, on first use by an enrolled device: the user configuration and the page's
// storage can be written by any program of the user, the agent included, so neither may
// redirect the install token.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "result.h"

namespace console_binding {

// The console origin rule. Trims the text, parses it as a WHATWG URL and admits https, or
// plain http only to "localhost", "127.0.0.1" or "[::1]", without user name or password;
// the result is "<scheme>://<host>[:<port>]" with the host in lower case and no default
// port. Every console origin that is stored, reported or compared is this output, and
// origins are compared byte for byte. Failure: one of the rule's refusal texts.
Result<std::string> normalize_origin(const std::string& url);

// The host's own console request and the agent-start check.

// A header value that names the user or the device: the UTF-8 bytes with every byte other than
// ASCII letters, digits and "-._~" written as "%" and two upper-case hexadecimal digits, so it
// is always printable ASCII ("a b/c" → "a%20b%2Fc").
std::string header_value(std::string_view text);

// The two headers that name the user and the device on a credentialed policy request:
// "X-Zelvor-User" then "X-Zelvor-Device", their values encoded by header_value.
http_client::Headers identity_headers(const std::string& login_name, const std::string& host_name);

// The host's blocking console GET: "X-Install-Token" (sent even when empty) and then the extra
// headers in order, 4 seconds in total, no redirect followed. The reply body parsed as JSON, or
// an error text: the client's text, "console answered <status>" for a status outside 2xx, or a
// text saying the reply could not be read or is not JSON.
Result<nlohmann::json> real_fetch(const std::string& url, const std::string& install_token,
                                  const http_client::Headers& extra_headers);

// The signature of real_fetch; the agent-start check takes one, so a test can answer without a
// network.
using ConsoleFetch =
    std::function<Result<nlohmann::json>(const std::string&, const std::string&, const http_client::Headers&)>;

}  // namespace console_binding
