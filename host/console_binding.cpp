#include "console_binding.h"

#include "console_http.h"
#include "json_text.h"
#include "utf8.h"
#include "whatwg_url.h"

namespace console_binding {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_loopback_name(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

Result<std::string> normalize_origin(const std::string& url) {
  const std::string trimmed = utf8::trim(url);
  auto parsed = whatwg_url::parse(trimmed);
  if (!parsed) return fail("\"" + trimmed + "\" is not a URL");
  if (parsed->includes_credentials()) return fail("the console URL carries credentials");
  const std::string host = ascii_lower(parsed->hostname());
  if (host.empty()) return fail("the console URL has no host");
  if (parsed->scheme == "http" && !is_loopback_name(host)) {
    return fail("http://" + host + " is not https (plain http is allowed only for localhost)");
  }
  if (parsed->scheme != "https" && parsed->scheme != "http") return fail(parsed->scheme + ": is not an https URL");
  std::string origin = parsed->scheme + "://" + host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

// The host's own console request and the agent-start check.

namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string header_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

http_client::Headers identity_headers(const std::string& login_name, const std::string& host_name) {
  return {{"X-Zelvor-User", header_value(login_name)}, {"X-Zelvor-Device", header_value(host_name)}};
}

Result<nlohmann::json> real_fetch(const std::string& url, const std::string& install_token,
                                  const http_client::Headers& extra_headers) {
  http_client::Request request{.method = http_client::Method::Get,
                               .url = url,
                               .headers = {{"X-Install-Token", install_token}},
                               .body = std::nullopt,
                               .timeout = console_http::CONSOLE_TIMEOUT};
  request.headers.insert(request.headers.end(), extra_headers.begin(), extra_headers.end());
  const auto reply = http_client::fetch(request);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail("console answered " + std::to_string(reply->status));
  const auto text = http_client::body_text(*reply);
  if (!text) return fail("the console's reply could not be read");
  auto parsed = json_text::parse(*text);
  if (!parsed) return fail("the console's reply is not JSON");
  return std::move(*parsed);
}

}  // namespace console_binding
