#pragma once
// Conversions of loosely typed values into text and into integers.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zq {

std::string ToString(std::string_view text);
std::string ToString(std::span<const std::byte> bytes);
std::string ToString(bool value);
// The shortest decimal text that reads back as the same number, never in exponent form.
std::string ToString(double value);
// Widened to 64 bits first, so 0.1f prints all the digits of its exact value.
std::string ToString(float value);

// Integers in decimal; 64-bit unsigned values are read as signed (2^63 and above are negative).
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToString(T value) {
  if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
    return std::to_string(static_cast<std::int64_t>(value));
  } else {
    return std::to_string(value);
  }
}

// The text as valid UTF-8, the form a page string takes: each stray byte, each sequence cut
// short and each overlong or surrogate sequence becomes U+FFFD, one for every longest piece that
// could have begun a character, as in the JSON texts the pages receive. A NUL stays a NUL.
std::string ToValidUtf8(std::string_view text);

// The pieces between the separators, untrimmed; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char separator);

// A decimal integer with an optional sign; anything else gives 0, and a number out of range
// gives the nearest 64-bit limit.
std::int64_t ToInt(std::string_view text);
inline std::int64_t ToInt(const char* text) { return ToInt(std::string_view(text)); }
inline std::int64_t ToInt(const std::string& text) { return ToInt(std::string_view(text)); }
std::int64_t ToInt(bool value);
// The fraction is cut off toward zero.
std::int64_t ToInt(double value);
inline std::int64_t ToInt(float value) { return ToInt(static_cast<double>(value)); }
// No value at all.
inline std::int64_t ToInt() { return 0; }

template <std::integral T>
  requires(!std::same_as<T, bool>)
std::int64_t ToInt(T value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace zq
