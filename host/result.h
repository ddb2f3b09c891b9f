#pragma once
// Results of host operations: a value or a short error text. Command bodies return these, so
// no exception ever crosses the bridge to the page.
#include <expected>
#include <string>
#include <system_error>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// The error side of a Result, for `return fail("text");`.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Passes an error up, as Ladybird's TRY does: `auto value = TRY(read_thing());` evaluates the
// expression (a Result or any other std::expected) once; when it holds an error, the enclosing
// function returns that error at once, otherwise the expression is its value, moved out. For a
// Result<void> it stands as a statement of its own: `TRY(write_thing());`. The enclosing
// function returns any Result (or an expected with the same error type), so the value types of
// the two need not agree. Where the error is given more context on its way up, the context is
// written out instead (`if (!x) return fail("reading the key: " + x.error());`).
//
// A statement expression, a GNU extension that g++ and clang++ both have.
#define TRY(...)                                                              \
  ({                                                                          \
    auto try_result_ = (__VA_ARGS__);                                         \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                  \
  })

// An operating-system failure as the page sees it: the system's description of the error
// number, then " (os error N)".
inline std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}
