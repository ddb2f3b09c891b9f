#include "http_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "charset.h"
#include "deferred_libraries.h"

namespace http_client {
namespace {

using deferred_libraries::Curl;

struct EasyCloser {
  const Curl* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct ListCloser {
  const Curl* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
struct UrlCloser {
  const Curl* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
struct CurlText {
  const Curl* curl;
  void operator()(char* text) const { curl->free(text); }
};

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Why a header pair cannot go on the wire, or nothing when it can. A line break in a value would
// let it start a header (or a request) of its own, so every control character but the tab is
// refused. The text names the header, never its value: the value may be the install token.
std::optional<std::string> header_refusal(const std::string& name, const std::string& value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return "invalid HTTP header name";
  const bool control = std::ranges::any_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
  if (control) return "invalid HTTP header value for " + name;
  return std::nullopt;
}

// The header lines for libcurl. "Name;" is libcurl's form for a header with an empty value
// ("Name:" would remove the header instead). A bare "Name:" line removes a header libcurl would
// add by itself: no "Expect: 100-continue" pause, and no form content type for a body.
Result<std::unique_ptr<curl_slist, ListCloser>> header_list(const Curl& curl, const Request& request) {
  std::unique_ptr<curl_slist, ListCloser> list(nullptr, ListCloser{&curl});
  const auto append = [&curl, &list](const std::string& line) {
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (const auto refusal = header_refusal(name, value)) return fail(*refusal);
    has_content_type = has_content_type || same_header_name(name, "Content-Type");
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  if (!append("Expect:")) return fail("out of memory");
  if (!has_content_type && !append("Content-Type:")) return fail("out of memory");
  return list;
}

bool is_loopback_host(std::string host) {
  std::ranges::transform(host, host.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string bare = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// The URL's host as libcurl reads it, or an error text for a URL libcurl cannot use.
Result<std::string> url_host(const Curl& curl, const std::string& url) {
  std::unique_ptr<CURLU, UrlCloser> handle(curl.url(), UrlCloser{&curl});
  if (!handle) return fail("out of memory");
  if (const CURLUcode code = curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(std::string("invalid URL: ") + curl.url_strerror(code));
  }
  char* host = nullptr;
  if (const CURLUcode code = curl.url_get(handle.get(), CURLUPART_HOST, &host, 0); code != CURLUE_OK) {
    return fail(std::string("invalid URL: ") + curl.url_strerror(code));
  }
  std::unique_ptr<char, CurlText> owned(host, CurlText{&curl});
  return std::string(host);
}

// What libcurl hands back while the reply arrives.
struct Exchange {
  size_t body_cap = BODY_CAP;
  const BodyProgress* on_body = nullptr;
  const BodySink* sink = nullptr;  // takes the body instead of `body` when set
  const std::function<bool(long)>* accept_status = nullptr;
  bool status_refused = false;
  long status = 0;
  std::string status_line;
  Headers headers;
  size_t head_bytes = 0;
  std::optional<size_t> head_cap;
  bool head_complete = false;  // the final reply head has been read
  std::string body;
  size_t body_bytes = 0;
  bool over_cap = false;
  bool sink_refused = false;
};

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.head_bytes += size * count;
  if (exchange.head_cap && exchange.head_bytes > *exchange.head_cap) return 0;  // ends the transfer
  const std::string_view line = trim_line_end(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new head starts (after an interim 1xx): only the last one counts.
    exchange.headers.clear();
    exchange.status = 0;
    exchange.head_complete = false;
    exchange.status_line = line;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
        exchange.status = std::stol(std::string(code));
      }
    }
  } else if (line.empty()) {
    // A blank line ends a head (an interim 1xx one, or the final one), and also the trailers
    // after a chunked body.
    if (exchange.head_complete || exchange.status < 200) return size * count;
    exchange.head_complete = true;
    if (exchange.accept_status != nullptr && *exchange.accept_status && !(*exchange.accept_status)(exchange.status)) {
      exchange.status_refused = true;
      return 0;  // ends the transfer before the body
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::optional<uint64_t> content_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!same_header_name(name, "Content-Length")) continue;
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size()) return length;
    return std::nullopt;
  }
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (length > exchange.body_cap - exchange.body_bytes) {
    exchange.over_cap = true;
    return 0;  // ends the transfer
  }
  exchange.body_bytes += length;
  if (exchange.sink == nullptr || !*exchange.sink) {
    exchange.body.append(data, length);
  } else if (!(*exchange.sink)(std::string_view(data, length))) {
    exchange.sink_refused = true;
    return 0;
  }
  if (exchange.on_body != nullptr && *exchange.on_body) (*exchange.on_body)(length, content_length(exchange.headers));
  return length;
}

// The connection carries the install token: like every descriptor of the host it is
// close-on-exec, so no program the host starts can inherit it. libcurl's own sockets are not.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string error_text(const Curl& curl, CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl.easy_strerror(code));
}

}  // namespace

Result<Response> fetch(const Request& request) {
  const auto loaded = deferred_libraries::curl();
  if (!loaded) return fail("the HTTP client is not available: " + loaded.error());
  const Curl& curl = **loaded;
  const auto host = TRY(url_host(curl, request.url));
  auto headers = TRY(header_list(curl, request));

  std::unique_ptr<CURL, EasyCloser> easy(curl.easy_init(), EasyCloser{&curl});
  if (!easy) return fail("the HTTP client could not be created");
  CURL* e = easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  Exchange exchange{.body_cap = request.body_cap,
                    .on_body = &request.on_body,
                    .sink = &request.body_sink,
                    .accept_status = &request.accept_status,
                    .head_cap = request.head_cap};
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl.easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The caller checked this exact path (its route and origin); libcurl must not rewrite it.
  curl.easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0) {
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.low_speed) {
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->period.count()));
  }
  if (is_loopback_host(host)) curl.easy_setopt(e, CURLOPT_PROXY, "");
  curl.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  if (request.body) {
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (request.method == Method::Get) curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (request.method == Method::Post) {
    curl.easy_setopt(e, CURLOPT_POST, 1L);
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl.easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl.easy_perform(e);
  if (code != CURLE_OK && !exchange.head_complete) return fail(error_text(curl, code, detail));
  Response response{.status = exchange.status,
                    .status_line = std::move(exchange.status_line),
                    .headers = std::move(exchange.headers),
                    .body = std::nullopt};
  // After the head, a failure (the time-out, a broken connection, the cap) costs only the body.
  if (exchange.over_cap) {
    response.body_error = "the reply body is larger than " + std::to_string(request.body_cap) + " bytes";
  } else if (exchange.status_refused) {
    response.body_error = "the reply body was not wanted for status " + std::to_string(exchange.status);
  } else if (exchange.sink_refused) {
    response.body_error = "the reply body could not be taken";
  } else if (code != CURLE_OK) {
    response.body_error = error_text(curl, code, detail);
  } else {
    response.body = std::move(exchange.body);
  }
  return response;
}

bool same_header_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string> header(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> body_text(const Response& response) {
  if (!response.body) return std::nullopt;
  const auto content_type = header(response, "Content-Type");
  return charset::decode(*response.body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

}  // namespace http_client
