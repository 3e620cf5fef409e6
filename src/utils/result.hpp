#pragma once
// Errors are values: an operation answers its result or the text the user is shown.

#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <optional>
#include <variant>
#endif

namespace zq {

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, std::string>;

// An operation that only succeeds or fails.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

#else

// The part of std::expected the program uses, for compilers whose library does not offer it yet
// (the fuzzing builds with clang 14).
struct Failure {
  std::string message;
};

inline Failure Fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class Result {
 public:
  Result() requires std::is_default_constructible_v<T> : value_(T{}) {}
  Result(T value) : value_(std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Failure>)
  Result(U&& value) : value_(T(std::forward<U>(value))) {}
  Result(Failure failure) : value_(std::move(failure)) {}

  bool has_value() const { return value_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  const std::string& error() const { return std::get<1>(value_).message; }

 private:
  std::variant<T, Failure> value_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure.message)) {}
  bool has_value() const { return !failure_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const std::string& error() const { return *failure_; }

 private:
  std::optional<std::string> failure_;
};

using Status = Result<void>;

#endif

}  // namespace zq
