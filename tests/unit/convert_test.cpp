#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "utils/convert.hpp"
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
  EXPECT_EQ(ToString(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(ToString(std::uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(ToString(std::uint64_t{9223372036854775808u}), "-9223372036854775808");
  EXPECT_EQ(ToString(std::uint64_t{42}), "42");
  EXPECT_EQ(ToString(0.5), "0.5");
  EXPECT_EQ(ToString(12.0), "12");
  EXPECT_EQ(ToString(1e21), "1000000000000000000000");
  EXPECT_EQ(ToString(0.1f), "0.10000000149011612");
}

TEST(ToInt, ParsesDecimalTextAndCutsOtherValues) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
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
  EXPECT_EQ(ToInt(-2.7), -2);
  EXPECT_EQ(ToInt(2.7f), 2);
  EXPECT_EQ(ToInt(true), 1);
  EXPECT_EQ(ToInt(std::uint64_t{18446744073709551615u}), -1);
  EXPECT_EQ(ToInt(), 0);
}

TEST(Md5, MatchesTheReferenceDigests) {
  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5("生产环境"), "173510b45572e4672f34c6762720ac0e");
}

}  // namespace
}  // namespace zq
