#include "clip_guard_hwm.h"

#include <string_view>

#include "utf8.h"

namespace clip_guard_hwm {
namespace {

constexpr int64_t MS_PER_SECOND = 1000;
constexpr int64_t MS_PER_MINUTE = 60 * MS_PER_SECOND;
constexpr int64_t MS_PER_HOUR = 60 * MS_PER_MINUTE;
constexpr int64_t MS_PER_DAY = 24 * MS_PER_HOUR;

// "YYYY-MM-DDTHH:MM:SS" is 19 characters; the shortest whole text adds the zone "Z".
constexpr size_t SECONDS_END = 19;
constexpr size_t SHORTEST = SECONDS_END + 1;
// "+HH:MM"
constexpr size_t OFFSET_LENGTH = 6;

// Floor division: the calendar's eras and years count down correctly before the epoch.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of text[at, at + count) when every character there is an ASCII digit.
std::optional<int64_t> digits(std::string_view text, size_t at, size_t count) {
  int64_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int64_t days_in_month(int64_t year, unsigned month) {
  if (month == 12) return 31;
  return days_from_civil(year, month + 1, 1) - days_from_civil(year, month, 1);
}

// The zone's offset from UTC in minutes ("Z": 0); nothing when the rest is not exactly a zone.
std::optional<int64_t> zone_minutes(std::string_view rest) {
  if (rest == "Z") return 0;
  if (rest.size() != OFFSET_LENGTH || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
  const auto hours = digits(rest, 1, 2);
  const auto minutes = digits(rest, 4, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  const int64_t offset = *hours * 60 + *minutes;
  return rest[0] == '+' ? offset : -offset;
}

}  // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((static_cast<int64_t>(month) + 9) % 12) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> iat_order(const std::string& raw) {
  const std::string text = utf8::trim(raw);
  const std::string_view t = text;
  if (t.size() < SHORTEST || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  if (*day > days_in_month(*year, static_cast<unsigned>(*month))) return std::nullopt;

  size_t at = SECONDS_END;
  int64_t millis = 0;
  if (t[at] == '.') {
    ++at;
    const size_t first = at;
    for (int64_t scale = 100; at < t.size() && is_digit(t[at]); ++at, scale /= 10) millis += (t[at] - '0') * scale;
    if (at == first) return std::nullopt;
  }
  const auto zone = zone_minutes(t.substr(at));
  if (!zone) return std::nullopt;
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * MS_PER_DAY +
         *hour * MS_PER_HOUR + (*minute - *zone) * MS_PER_MINUTE + *second * MS_PER_SECOND + millis;
}

std::optional<std::string> max_iat(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const auto order_a = a ? iat_order(*a) : std::nullopt;
  const auto order_b = b ? iat_order(*b) : std::nullopt;
  if (order_a && order_b) return *order_b > *order_a ? b : a;
  if (order_a) return a;
  if (order_b) return b;
  return std::nullopt;
}

}  // namespace clip_guard_hwm
