#pragma once
// Results of host operations: a value or a short error text. Command bodies return these, so
// no exception ever crosses the bridge to the page.
#include <expected>
#include <string>
#include <system_error>

template <class T>
using Result = std::expected<T, std::string>;

// The error side of a Result, for `return fail("text");`.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// An operating-system failure as the page sees it: the system's description of the error
// number, then " (os error N)".
inline std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}
