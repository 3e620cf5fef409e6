#pragma once
// Errors are values: an operation answers its result or the text the user is shown.

#include <expected>
#include <string>

namespace zq {

template <class T>
using Result = std::expected<T, std::string>;

// An operation that only succeeds or fails.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zq
