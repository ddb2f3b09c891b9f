#pragma once
// The host's one URL parser, following the WHATWG URL standard as browsers and Node apply
// it: special schemes (http, https, ws, wss, ftp, file) with their host parsing (IDNA through
// ICU's UTS #46, IPv4 in all its numeric forms, IPv6 with compression), the percent-encode
// sets, dot segments (also written "%2e"), and non-special schemes with opaque hosts and
// opaque paths. The console origin rule, the console channel, the sandbox's egress rules and
// the inventory all read URLs through it, so they agree with the page's own URL parser.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace whatwg_url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;                // Domain: ASCII lower case; Opaque: percent-encoded
  uint32_t ipv4 = 0;               // Ipv4
  std::array<uint16_t, 8> ipv6{};  // Ipv6, most significant piece first
  // "example.com", "127.0.0.1", "[::1]", an opaque host as written, or "".
  std::string serialize() const;
  bool operator==(const Host&) const = default;
};

// A parsed URL. Paths are either a list of segments or, for URLs such as "mailto:x" whose
// scheme is not special and which have no "/" after the scheme, one opaque text.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }

  // The serialization, as the href of the page's URL.
  std::string href() const;
  // The serialized origin: "scheme://host[:port]" for http, https, ws, wss and ftp (and for
  // a blob: URL holding an http or https URL), "null" for every other URL.
  std::string origin() const;

  // The components as the page's URL reads them.
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return host ? host->serialize() : std::string(); }
  std::string host_and_port() const;  // the page's `host`
  std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
  std::string pathname() const;
  std::string search() const;  // "" or "?query" (an empty query reads as "")
  std::string hash() const;    // "" or "#fragment"
};

// Parses `input` (UTF-8; an invalid sequence counts as U+FFFD), relative to `base` when one
// is given. Failure: a short lower-case reason.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser of the special schemes on its own: `input` read as the host of an http URL
// would be (percent-decoded, IDNA, IPv4 in its numeric forms, "[IPv6]"). Failure: a reason.
Result<Host> parse_special_host(std::string_view input);

// 80, 443, 21 for the special schemes that have one; nothing otherwise.
std::optional<uint16_t> default_port(std::string_view scheme);

// The UTS #46 ToASCII step of host parsing (non-transitional, with the bidi and joiner
// checks, without the STD3 and length checks); nothing when the domain is invalid.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Percent-decoding: "%XX" becomes the byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view bytes);

// The application/x-www-form-urlencoded byte serializer: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view bytes);

}  // namespace whatwg_url
