#include "clip_guard_policy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <openssl/evp.h>
#include <unicode/unistr.h>

#include "json_text.h"
#include "minisign.h"
#include "utf8.h"

namespace clip_guard_policy {
namespace {

constexpr std::string_view MESSAGE_PREFIX = "zelvor-policy|v1|";
constexpr std::string_view ALGORITHM = "ed25519";
constexpr std::string_view PEM_BEGIN = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view PEM_END = "-----END PUBLIC KEY-----";
// The DER SubjectPublicKeyInfo of an Ed25519 key (object identifier 1.3.101.112) is this
// header followed by the 32 key bytes.
constexpr std::array<uint8_t, 12> SPKI_HEADER{0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr size_t SPKI_BYTES = SPKI_HEADER.size() + 32;

// ECMAScript writes numbers without exponent from 1e-6 up to (not including) 1e21: in terms of
// the decimal point position n of the shortest digits, -6 < n <= 21.
constexpr int FIXED_MIN_POINT = -5;
constexpr int FIXED_MAX_POINT = 21;

// The ECMAScript text of a double (Number::toString): the shortest digits that read back to
// the same value, placed by the position of the decimal point.
std::string ecmascript_number(double x) {
  if (!std::isfinite(x)) return "null";  // what JSON.stringify writes; no parsed JSON holds one
  if (x == 0) return "0";
  std::array<char, 64> buffer;
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(x), std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<size_t>(end - buffer.data()));
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits += sci.substr(2, e - 2);  // the digits after "d."
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.digits × 10^n

  std::string out = x < 0 ? "-" : "";
  if (k <= n && n <= FIXED_MAX_POINT) {
    out += digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= FIXED_MAX_POINT) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (FIXED_MIN_POINT <= n && n <= 0) {
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

// Names in the order of their UTF-16 code units (the order ECMAScript's sort gives), which
// differs from UTF-8 byte order for characters above U+FFFF against U+E000 to U+FFFF.
std::vector<std::pair<icu::UnicodeString, const std::string*>> utf16_sorted(const json& object) {
  std::vector<std::pair<icu::UnicodeString, const std::string*>> names;
  names.reserve(object.size());
  for (const auto& [name, value] : object.items()) {
    (void)value;
    names.emplace_back(icu::UnicodeString::fromUTF8(name), &name);
  }
  std::ranges::sort(names, [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  return names;
}

void append_canonical(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case json::value_t::number_float:
      out += ecmascript_number(value.get<double>());
      return;
    case json::value_t::string:
      // JSON.stringify escapes a string as nlohmann-json does (for the UTF-8 of any parsed text).
      out += json_text::compact(value);
      return;
    case json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        append_canonical(out, value[i]);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [utf16, name] : utf16_sorted(value)) {
        (void)utf16;
        if (!first) out += ',';
        first = false;
        out += json_text::compact(json(*name));
        out += ':';
        append_canonical(out, value.at(*name));
      }
      out += '}';
      return;
    }
    default:
      out += "null";
      return;  // binary values and discarded ones never come from a parse
  }
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    std::array<char, 3> pair;
    std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
    hex += pair.data();
  }
  return hex;
}

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// "v" of the envelope: the number 1 in any JSON spelling, or the text "1" with white space.
bool accepted_version(const json* v) {
  if (v == nullptr) return false;
  if (v->is_number()) return v->get<double>() == 1.0;
  return v->is_string() && utf8::trim(v->get_ref<const std::string&>()) == "1";
}

const json* envelope_member(const json& document, std::string_view name) {
  const json* envelope = json_text::member(document, "policySig");
  return envelope != nullptr && envelope->is_object() ? json_text::member(*envelope, name) : nullptr;
}

void add_key(std::vector<Key>& keys, std::string_view candidate) {
  const auto bytes = strict_base64(utf8::trim(candidate));
  if (!bytes || bytes->size() != SPKI_BYTES ||
      !std::equal(SPKI_HEADER.begin(), SPKI_HEADER.end(), reinterpret_cast<const uint8_t*>(bytes->data()))) {
    return;
  }
  Key key;
  std::copy_n(reinterpret_cast<const uint8_t*>(bytes->data()) + SPKI_HEADER.size(), key.size(), key.begin());
  if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
}

}  // namespace

std::string canonical_json(const json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string scalar_text(const json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return canonical_json(*value);
}

std::string policy_digest(const json& document) {
  if (!document.is_object() || !document.contains("policySig")) return sha256_hex(canonical_json(document));
  json unsigned_part = document;
  unsigned_part.erase("policySig");
  return sha256_hex(canonical_json(unsigned_part));
}

std::string signed_message(const json& document) {
  return std::string(MESSAGE_PREFIX) + scalar_text(envelope_member(document, "tenant")) + "|" +
         scalar_text(envelope_member(document, "iat")) + "|" + policy_digest(document);
}

std::optional<std::string> strict_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::string_view body = text.substr(0, text.size() - pad);
  if (!std::ranges::all_of(body, in_alphabet)) return std::nullopt;
  // The bits of the last character that fall beyond the last byte must be zero.
  const int unused_mask = pad == 2 ? 0x0F : pad == 1 ? 0x03 : 0;
  if ((sextet(body.back()) & unused_mask) != 0) return std::nullopt;
  auto decoded = minisign::base64_decode(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<std::string> verify(const json& document, const std::vector<Key>& keys, const std::string& tenant) {
  const json* envelope = json_text::member(document, "policySig");
  if (envelope == nullptr || !envelope->is_object()) return "unsigned";
  const json* sig = json_text::member(*envelope, "sig");
  if (sig == nullptr || !sig->is_string() || sig->get_ref<const std::string&>().empty()) return "unsigned";
  if (!accepted_version(json_text::member(*envelope, "v"))) return "malformed";
  const json* alg = json_text::member(*envelope, "alg");
  if (alg == nullptr || !alg->is_string() || alg->get_ref<const std::string&>() != ALGORITHM) return "malformed";
  if (scalar_text(json_text::member(*envelope, "iat")).empty()) return "malformed";
  const std::string message = signed_message(document);
  const auto signature = strict_base64(sig->get_ref<const std::string&>());
  if (!signature) return "malformed";
  const bool signed_by_a_key =
      std::ranges::any_of(keys, [&](const Key& key) { return minisign::ed25519_verify(key, *signature, message); });
  if (!signed_by_a_key) return "untrusted";
  if (scalar_text(json_text::member(*envelope, "tenant")) != tenant) return "mismatch";
  return std::nullopt;
}

std::vector<Key> parse_keys(std::string_view text) {
  std::vector<Key> keys;
  bool in_block = false;
  std::string block;
  // A block that is never closed yields nothing.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = utf8::trim(raw);
    if (line == PEM_BEGIN) {
      block.clear();
      in_block = true;
    } else if (line == PEM_END) {
      if (in_block) add_key(keys, block);
      in_block = false;
    } else if (in_block) {
      block += line;
    } else if (!line.empty() && !line.starts_with('#')) {
      add_key(keys, line);
    }
  }
  return keys;
}

}  // namespace clip_guard_policy
