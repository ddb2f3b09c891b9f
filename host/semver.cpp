#include "semver.h"

#include <algorithm>
#include <charconv>

namespace semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<uint64_t> number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifiers_valid(std::string_view text, bool numeric_without_leading_zero) {
  for (const auto part : split(text, '.')) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (numeric_without_leading_zero && all_digits(part) && !number(part)) return false;
  }
  return true;
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones, which compare in
// ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b);
}

int sign(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

std::optional<Version> parse(std::string_view text) {
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers_valid(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    if (!identifiers_valid(pre, true)) return std::nullopt;
    for (const auto part : split(pre, '.')) version.pre_release.emplace_back(part);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare(const Version& a, const Version& b) {
  if (const int c = sign(a.major, b.major)) return c;
  if (const int c = sign(a.minor, b.minor)) return c;
  if (const int c = sign(a.patch, b.patch)) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    if (const int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c < 0 ? -1 : 1;
  }
  return sign(a.pre_release.size(), b.pre_release.size());
}

}  // namespace semver
