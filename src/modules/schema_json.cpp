/*
 * Appends strings and base64 straight to an output string, and parses JSON text that is to be
 * written with a schema. The string writer uses Plain to skip eight bytes at a time and the
 * kEscaped table to judge the rest singly, so the two must agree on which bytes need escaping.
 */
#include "modules/schema_json.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "modules/schema_codecs.hpp"

namespace zq::modules {

namespace {

// The bytes a JSON string cannot hold as they are.
constexpr auto kEscaped = [] {
  // Bytes from 0x80 up stay false, so UTF-8 text passes through unchanged.
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c) escaped[static_cast<std::size_t>(c)] = true;
  escaped['"'] = escaped['\\'] = true;
  return escaped;
}();

// Whether none of the eight bytes at `at` is a control character, a quote or a backslash.
bool Plain(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t x;
  // A copy, since the text may start at any alignment.
  std::memcpy(&x, at, sizeof x);
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // A byte below 0x20 gets its top bit set by the subtraction: 0x0a gives 0xea, while 'A' (0x41)
  // gives 0x21. The ~x drops bytes that had the bit already, such as 0xc3. A borrow into the next
  // byte starts only at a real hit, so the yes or no is exact even if the position is not.
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
  return !(below_space | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')));
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The runs between characters that need escaping go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time while none of them needs escaping: the usual text of a value.
    while (i + 8 <= text.size() && Plain(text.data() + i)) i += 8;
    if (i >= text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    // For a, newline, b: at i = 1 the run "a" goes out, run becomes 2, the escape follows, and the
    // append after the loop adds "b".
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left. "M" (0x4d) gives 19 and 16, so "TQ=="; "Ma" gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
}

Result<nlohmann::json> ParseValueToWrite(std::string_view text) {
  bool deep = false;
  auto value = nlohmann::json::parse(
      text,
      [&deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // Once set, deep stays set, so the parser is told to drop whatever still follows.
        if (depth > kMaxValueDepth) deep = true;
        return !deep;
      },
      false);
  // Asked first, because a refused value may come back discarded too and would be reported as not
  // JSON.
  if (deep) return Fail("the value nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
  if (value.is_discarded()) return Fail("not JSON");
  return value;
}

}  // namespace zq::modules
