#include "utils/convert.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace zq {

std::string ToString(std::string_view text) { return std::string(text); }

std::string ToString(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ToString(bool value) { return value ? "true" : "false"; }

std::string ToString(double value) {
  char text[400];  // the longest fixed form of a double is about 330 characters
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

std::string ToString(float value) { return ToString(static_cast<double>(value)); }

std::string ToValidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string valid;
  valid.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      valid += text[i++];
      continue;
    }
    // How many continuation bytes follow the lead byte, and the range the first of them must
    // fall in to shut out overlong forms, surrogates and code points above U+10FFFF.
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A continuation byte with no lead, or a byte that never begins a character.
      valid += kReplacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    for (; end - i <= follow && end < text.size(); ++end) {
      auto next = static_cast<unsigned char>(text[end]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
    }
    if (end - i == follow + 1) {
      valid.append(text.substr(i, end - i));
    } else {
      // The byte that broke the sequence is read again: it may begin a character of its own.
      valid += kReplacement;
    }
    i = end;
  }
  return valid;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::int64_t ToInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate as a negative number, whose range is one larger.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) overflow = true;
    if (!overflow) value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (!negative) {
    if (value == kMin) return std::numeric_limits<std::int64_t>::max();
    return -value;
  }
  return value;
}

std::int64_t ToInt(bool value) { return value ? 1 : 0; }

std::int64_t ToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace zq
