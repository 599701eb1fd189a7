#pragma once
// Every fallible operation gives back its value or one human-readable error text.
#include <expected>
#include <string>
#include <utility>

namespace ombr {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ombr

// TRY(expr): evaluate a Result; on error return the error from the enclosing
// function, else yield the value. Keeps call sites flat.
#define TRY(expr)                                                     \
  ({                                                                  \
    auto&& try_result_ = (expr);                                      \
    if (!try_result_) return ::ombr::fail(std::move(try_result_).error()); \
    std::move(try_result_).value();                                   \
  })

// TRY_STATUS(expr): the same for Status results (no value).
#define TRY_STATUS(expr)                                              \
  do {                                                                \
    auto&& try_result_ = (expr);                                      \
    if (!try_result_) return ::ombr::fail(std::move(try_result_).error()); \
  } while (0)
