#pragma once
// The host's one HTTP client (libcurl, TLS verified against the system's trust store). One
// blocking request per call: nothing is kept between calls, no connection is reused, and no
// redirect is ever followed, so a 3xx reply is itself the reply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace http_client {

// Header pairs (name, value) in the order they are sent or were received. A name given twice is
// sent twice.
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

// Longest reply body kept unless the request says otherwise. A console reply is a small JSON
// document; a larger body is cut off so a misbehaving server cannot fill the host's memory, and
// it reads as no body.
constexpr size_t BODY_CAP = 8 * 1024 * 1024;

// A transfer that moves fewer than `bytes_per_second` for a whole `period` is ended: a large
// download has no total time-out, so this is what stops one that has stalled.
struct LowSpeed {
  long bytes_per_second = 0;
  std::chrono::seconds period{0};
};

// Called as the reply body arrives: the size of each piece, and the length the reply's
// Content-Length announced, if it did.
using BodyProgress = std::function<void(size_t piece, std::optional<uint64_t> content_length)>;

// Takes each piece of the reply body as it arrives, so a large body is never held in memory;
// false ends the transfer (the body then reads as not read).
using BodySink = std::function<bool(std::string_view piece)>;

struct Request {
  Method method = Method::Get;
  std::string url;                               // absolute http or https URL
  Headers headers;                               // every value is sent, the empty one included
  std::optional<std::string> body;               // sent as is, whatever the method
  std::chrono::milliseconds timeout{4000};       // total: connection, request, reply head and body; 0: none
  std::chrono::milliseconds connect_timeout{0};  // name resolution and connection; 0: only `timeout`
  std::optional<LowSpeed> low_speed;
  size_t body_cap = BODY_CAP;  // longest body kept; a longer one reads as no body
  BodyProgress on_body;        // may be empty
  // When set, the body goes here instead of into the response, whose body is then the empty
  // text once every byte was taken; the cap still counts every byte.
  BodySink body_sink;
  // When set, asked with the status once the final reply head has arrived, before any of the
  // body is taken: false ends the transfer there, and the reply comes back with its status and
  // headers and no body. A download that only wants a 200 answer's body never stores another's.
  std::function<bool(long status)> accept_status;
  // Most bytes of the reply head, line ends included; a longer head fails the request.
  std::optional<size_t> head_cap;
};

struct Response {
  long status = 0;
  std::string status_line;  // of the final reply head, without its line end ("HTTP/1.1 200 OK")
  Headers headers;          // of the final reply head
  // The body bytes; nothing when the body could not be read whole (the time-out, the low-speed
  // limit or a broken connection after the head, or a body past the cap).
  std::optional<std::string> body;
  std::string body_error;  // why there is no body; empty when there is one
};

// Sends the request and waits for the reply. An error text when the request cannot be sent
// (an unusable URL, a header name or value HTTP does not allow — then nothing is sent at all)
// or fails before the reply head (name resolution, connection, TLS, the time-out).
//
// Proxies come from the environment (http_proxy, https_proxy, all_proxy, no_proxy), except for
// a loopback destination, which is always reached directly: a console on this machine must
// never have its install token relayed through a proxy.
Result<Response> fetch(const Request& request);

// Whether two header names are the same: compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

// The first value of a reply header, the name compared without regard to ASCII case.
std::optional<std::string> header(const Response& response, std::string_view name);

// The reply body decoded to UTF-8 text by its Content-Type charset and byte-order mark;
// nothing when the body could not be read.
std::optional<std::string> body_text(const Response& response);

}  // namespace http_client
