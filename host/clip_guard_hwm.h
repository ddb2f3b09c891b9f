#pragma once
// Issued-at times of clipboard policies, pins and high-water marks, and their order. A policy
// older than the newest one this device has trusted is a rollback; these functions say which
// of two issued-at texts is the later one. Pure: no clock, no file.
#include <cstdint>
#include <optional>
#include <string>

namespace clip_guard_hwm {

// The rollback mark carried from one policy pass to the next: whose it is, and the issued-at
// text of the newest policy trusted so far.
struct Mark {
  std::string tenant;
  std::string iat;
  bool operator==(const Mark&) const = default;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (negative before it).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// Milliseconds since the epoch (UTC) of an issued-at text "YYYY-MM-DDTHH:MM:SS", an optional
// "." and fraction digits (milliseconds from the first three), then "Z" or "+HH:MM"/"-HH:MM";
// white space around it is ignored. Nothing for any other text or an impossible date or time.
std::optional<int64_t> iat_order(const std::string& text);

// The later of two issued-at texts, exactly as passed in; a text without an order value counts
// as absent, and on equal times the first wins.
std::optional<std::string> max_iat(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace clip_guard_hwm
