#include "whatwg_url.h"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "utf8.h"

namespace whatwg_url {
namespace {

using CodePoints = std::u32string;
constexpr char32_t END = 0xFFFFFFFF;  // the standard's EOF code point

// ---- Code points and percent-encoding ---------------------------------------------------

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

CodePoints decode(std::string_view bytes) {
  const std::string text = utf8::lossy(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  CodePoints out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Every code point here came out of lenient decoding, so it is a valid scalar value.
  uint8_t bytes[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

std::string encode(const CodePoints& text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// The percent-encode sets, each a superset of the one before it (the special-query set
// adds "'" to the query set only).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void percent_encode_byte(std::string& out, uint8_t byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (const char b : bytes) percent_encode_byte(out, static_cast<uint8_t>(b));
}

std::string percent_encode(const CodePoints& text, EncodeSet set) {
  std::string out;
  for (const char32_t c : text) percent_encode(out, c, set);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Hosts ------------------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Beyond any value an IPv4 part may take, so long digit runs cannot overflow.
constexpr uint64_t IPV4_NUMBER_CAP = uint64_t{1} << 40;

std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit), IPV4_NUMBER_CAP);
  }
  return value;
}

bool ends_in_a_number(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

Result<std::array<uint16_t, 8>> parse_ipv6(const CodePoints& input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < input.size() ? input[i] : END; };
  const auto invalid = fail("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (!is_ascii_digit(at(p))) return invalid;
        while (is_ascii_digit(at(p))) {
          const uint32_t number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == END) return invalid;
    } else if (at(p) != END) {
      return invalid;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<size_t> compress;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    for (uint16_t v = address[i];; v >>= 4) {
      piece.insert(piece.begin(), HEX[v & 0xF]);
      if (v < 16) break;
    }
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::string serialize_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

Result<Host> parse_opaque_host(const CodePoints& input) {
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("invalid host");
  }
  return Host{.kind = HostKind::Opaque, .text = percent_encode(input, EncodeSet::C0Control)};
}

Result<Host> parse_host(const CodePoints& input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    auto address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    return Host{.kind = HostKind::Ipv6, .ipv6 = address};
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string domain = utf8::lossy(percent_decode(encode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return fail("invalid host");
  if (ends_in_a_number(*ascii)) {
    auto address = TRY(parse_ipv4(*ascii));
    return Host{.kind = HostKind::Ipv4, .ipv4 = address};
  }
  return Host{.kind = HostKind::Domain, .text = std::move(*ascii)};
}

// ---- The parser's state machine ---------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(const CodePoints& s, bool normalized_only = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(const CodePoints& input, size_t from) {
  if (input.size() < from + 2) return false;
  if (!is_windows_drive_letter(input.substr(from, 2))) return false;
  if (input.size() == from + 2) return true;
  const char32_t third = input[from + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool ascii_iequals(const CodePoints& s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_single_dot(const CodePoints& s) { return ascii_iequals(s, ".") || ascii_iequals(s, "%2e"); }

bool is_double_dot(const CodePoints& s) {
  return ascii_iequals(s, "..") || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

CodePoints preprocess(std::string_view input) {
  CodePoints text = decode(input);
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_c0_or_space(text[begin])) ++begin;
  while (end > begin && is_c0_or_space(text[end - 1])) --end;
  CodePoints out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  }
  return out;
}

class Parser {
 public:
  Parser(CodePoints input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url> run() {
    for (;;) {
      const char32_t c = pointer_ < static_cast<int64_t>(in_.size()) ? in_[static_cast<size_t>(pointer_)] : END;
      TRY(run_state(c));
      if (pointer_ >= static_cast<int64_t>(in_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  CodePoints in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  CodePoints buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  int64_t pointer_ = 0;

  // The code points after the current one.
  bool remaining_starts_with(char32_t c) const {
    const auto next = static_cast<size_t>(pointer_ + 1);
    return next < in_.size() && in_[next] == c;
  }
  bool special() const { return url_.is_special(); }
  bool base_is_file() const { return base_ != nullptr && base_->scheme == "file"; }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // "?" starts the query and "#" the fragment, from several states alike.
  bool start_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }

  Result<void> run_state(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::NoScheme:
        return no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return {};
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return {};
      case State::Relative:
        return relative(c);
      case State::RelativeSlash:
        return relative_slash(c);
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return {};
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        return file(c);
      case State::FileSlash:
        return file_slash(c);
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        return path_start(c);
      case State::Path:
        return path(c);
      case State::OpaquePath:
        return opaque_path(c);
      case State::Query:
        return query(c);
      case State::Fragment:
        if (c != END) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
        return {};
    }
    return {};
  }

  Result<void> scheme_start(char32_t c) {
    if (is_ascii_alpha(c)) {
      buffer_.push_back(ascii_lower(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      --pointer_;
    }
    return {};
  }

  Result<void> scheme(char32_t c) {
    if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return {};
    }
    if (c != ':') {
      buffer_.clear();
      state_ = State::NoScheme;
      pointer_ = -1;  // start over from the first code point
      return {};
    }
    url_.scheme = encode(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::OpaquePath;
    }
    return {};
  }

  Result<void> no_scheme(char32_t c) {
    if (base_ == nullptr || (base_->has_opaque_path && c != '#')) return fail("not an absolute URL");
    if (base_->has_opaque_path) {
      url_.scheme = base_->scheme;
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = "";
      state_ = State::Fragment;
    } else {
      state_ = base_is_file() ? State::File : State::Relative;
      --pointer_;
    }
    return {};
  }

  Result<void> relative(char32_t c) {
    url_.scheme = base_->scheme;
    if (c == '/' || (special() && c == '\\')) {
      state_ = State::RelativeSlash;
      return {};
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (!start_query_or_fragment(c) && c != END) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Result<void> relative_slash(char32_t c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      copy_authority_from_base();
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Result<void> authority(char32_t c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (const char32_t cp : buffer_) {
        if (cp == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username, cp, EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
      pointer_ -= static_cast<int64_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("missing host");
      auto parsed = TRY(parse_host(buffer_, !special()));
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::Port;
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      --pointer_;
      if (special() && buffer_.empty()) return fail("missing host");
      auto parsed = TRY(parse_host(buffer_, !special()));
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return {};
    }
    if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (!buffer_.empty()) {
        uint32_t value = 0;
        for (const char32_t d : buffer_) {
          value = value * 10 + (d - '0');
          if (value > 65535) return fail("invalid port");
        }
        if (default_port(url_.scheme) == value) {
          url_.port.reset();
        } else {
          url_.port = static_cast<uint16_t>(value);
        }
        buffer_.clear();
      }
      state_ = State::PathStart;
      --pointer_;
      return {};
    }
    return fail("invalid port");
  }

  Result<void> file(char32_t c) {
    url_.scheme = "file";
    url_.host = Host{};
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_is_file()) {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (!start_query_or_fragment(c) && c != END) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(in_, static_cast<size_t>(pointer_))) {
          shorten_path(url_);
        } else {
          url_.path.clear();
        }
        state_ = State::Path;
        --pointer_;
      }
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Result<void> file_slash(char32_t c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return {};
    }
    if (base_is_file()) {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(in_, static_cast<size_t>(pointer_)) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::Path;
    --pointer_;
    return {};
  }

  Result<void> file_host(char32_t c) {
    if (!(c == END || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_.push_back(c);
      return {};
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first path segment.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = Host{};
      state_ = State::PathStart;
    } else {
      auto parsed = TRY(parse_host(buffer_, false));
      if (parsed.kind == HostKind::Domain && parsed.text == "localhost") parsed = Host{};
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::PathStart;
    }
    return {};
  }

  Result<void> path_start(char32_t c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (!start_query_or_fragment(c) && c != END) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  Result<void> path(char32_t c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (!(c == END || slash || c == '?' || c == '#')) {
      std::string encoded;
      percent_encode(encoded, c, EncodeSet::Path);
      for (const char ascii : encoded) buffer_.push_back(static_cast<unsigned char>(ascii));
      return {};
    }
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(encode(buffer_));
    }
    buffer_.clear();
    start_query_or_fragment(c);
    return {};
  }

  Result<void> opaque_path(char32_t c) {
    if (!start_query_or_fragment(c) && c != END) percent_encode(url_.opaque_path, c, EncodeSet::C0Control);
    return {};
  }

  Result<void> query(char32_t c) {
    if (c != '#' && c != END) {
      buffer_.push_back(c);
      return {};
    }
    const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
    for (const char b : encode(buffer_)) {
      const auto byte = static_cast<uint8_t>(b);
      if (in_set(byte, set)) {
        percent_encode_byte(*url_.query, byte);
      } else {
        *url_.query += b;
      }
    }
    buffer_.clear();
    if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
    return {};
  }
};

// UTS #46 errors that the URL standard does not count: it turns off the hyphen checks
// (CheckHyphens=false) and the DNS length checks (VerifyDnsLength=false).
constexpr uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // ICU's IDNA objects are immutable once opened and safe to share between threads.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

bool needs_uts46(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (const auto label : split_dots(domain)) {
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int high = hex_value(bytes[i + 1]);
      const int low = hex_value(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += bytes[i];
  }
  return out;
}

std::string form_urlencode(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    }
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    // For ASCII without punycode labels, UTS #46 without STD3 rules is ASCII lower-casing.
    result.reserve(domain.size());
    for (const char c : domain) result += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
      result.assign(out.data(), static_cast<size_t>(n));
      break;
    }
  }
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

Result<Host> parse_special_host(std::string_view input) { return parse_host(decode(input), false); }

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::Ipv4:
      return serialize_ipv4(ipv4);
    case HostKind::Ipv6:
      return serialize_ipv6(ipv6);
    case HostKind::Domain:
    case HostKind::Opaque:
    case HostKind::Empty:
      return text;
  }
  return text;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? host->serialize() + ":" + std::to_string(*port) : host->serialize();
}

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_and_port();
  }
  return "null";
}

Result<Url> parse(std::string_view input, const Url* base) { return Parser(preprocess(input), base).run(); }

}  // namespace whatwg_url
