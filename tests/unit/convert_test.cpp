/*
 * Checks the conversions that turn values into text, text into integers and arbitrary bytes into
 * valid UTF-8, plus the MD5 digest. Each test feeds literal inputs straight to one function and
 * compares the whole result, so the tables double as the record of edge-case behaviour. The UTF-8
 * test also sends the same input through JSON serialisation and back, which ties the two
 * replacement rules together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "utils/convert.hpp"
#include "utils/json.hpp"
#include "utils/md5.hpp"

namespace zq {
namespace {

TEST(ToString, WritesEachAcceptedTypeInItsDefaultForm) {
  const std::byte bytes[] = {std::byte{'h'}, std::byte{'i'}};
  EXPECT_EQ(ToString(std::string_view("text")), "text");
  EXPECT_EQ(ToString(std::span<const std::byte>(bytes)), "hi");
  EXPECT_EQ(ToString(true), "true");
  EXPECT_EQ(ToString(false), "false");
  EXPECT_EQ(ToString(std::int8_t{-5}), "-5");
  // The minimum is written as a subtraction because 9223372036854775808 alone does not fit a
  // signed 64-bit literal.
  EXPECT_EQ(ToString(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(ToString(std::uint32_t{4294967295u}), "4294967295");
  // Unsigned 64-bit values print as if signed: 2^63 wraps to the minimum, while 42 is unaffected.
  EXPECT_EQ(ToString(std::uint64_t{9223372036854775808u}), "-9223372036854775808");
  EXPECT_EQ(ToString(std::uint64_t{42}), "42");
  EXPECT_EQ(ToString(0.5), "0.5");
  EXPECT_EQ(ToString(12.0), "12");
  EXPECT_EQ(ToString(1e21), "1000000000000000000000");
  // A float prints with the digits of its value as a double, so 0.1f shows its rounding error
  // where 0.5 has none.
  EXPECT_EQ(ToString(0.1f), "0.10000000149011612");
}

TEST(ToInt, ParsesDecimalTextAndCutsOtherValues) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  // Malformed text gives 0 rather than its leading digits, whereas well-formed numbers out of
  // range stop at the nearest limit.
  const Case cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-13", -13},
      {"12abc", 0},
      {"", 0},
      {"+", 0},
      {" 5", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt(c.text), c.expected) << '"' << c.text << '"';
  // Fractions are cut toward zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(ToInt(-2.7), -2);
  EXPECT_EQ(ToInt(2.7f), 2);
  EXPECT_EQ(ToInt(true), 1);
  EXPECT_EQ(ToInt(std::uint64_t{18446744073709551615u}), -1);
  EXPECT_EQ(ToInt(), 0);
}

TEST(ToValidUtf8, ReplacesWhatIsNotUtf8AsTheJsonTextsDo) {
  using namespace std::string_literals;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // A sequence cut short is replaced once as a whole (E4 B8 gives one mark), but bytes that can
  // never begin a valid sequence are replaced singly (E0 80 AF gives three). The literal "a\x80"
  // "b" is split because the hex escape would otherwise swallow the b.
  const Case cases[] = {
      {"empty", "", ""},
      {"valid multibyte", "中文 é 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
       "中文 é 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
      {"GBK bytes of 中文", "\xD6\xD0\xCE\xC4", r + r + r + r},
      {"lone continuation", "a\x80" "b", "a" + r + "b"},
      {"truncated sequence at the end", "ok\xE4\xB8", "ok" + r},
      {"truncated sequence before ASCII", "\xE4\xB8z", r + "z"},
      {"truncated sequence before a lead", "\xE4\xB8\xE4\xB8\xAD", r + "中"},
      {"overlong two bytes", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5", r + r + r + r + r},
      {"NUL", "a\0b"s, "a\0b"s},
      {"binary", "\xFF\xFE\0\x01\x89PNG"s, r + r + "\0\x01"s + r + "PNG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.text), c.expected) << c.what;
    // A native function's answer and a callback's JSON text give the page the same string.
    EXPECT_EQ(nlohmann::json::parse(ToJsonText(nlohmann::json(c.text))).get<std::string>(),
              c.expected)
        << c.what;
  }
}

TEST(Md5, MatchesTheReferenceDigests) {
  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5("生产环境"), "173510b45572e4672f34c6762720ac0e");
}

}  // namespace
}  // namespace zq
