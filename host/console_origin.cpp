#include "console_origin.h"

#include "utf8.h"
#include "whatwg_url.h"

namespace console_origin {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_loopback_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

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

}  // namespace console_origin
