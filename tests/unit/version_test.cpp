#include <gtest/gtest.h>

#include "config/version.hpp"

namespace zq {
namespace {

TEST(GetKafkaVersion, MatchesOnlyWholeTableNames) {
  struct Case {
    std::string_view name;
    const char* version;
  };
  // Near misses count as unknown: dots, a small v, a trailing space, and the well-formed but
  // unlisted V2_7_0_0.
  const Case cases[] = {
      {"V2_6_0_0", "2.6.0.0"},  {"V0_10_1_0", "0.10.1.0"}, {"V0_8_2_0", "0.8.2.0"},
      {"V0_11_0_2", "0.11.0.2"}, {"", "0.0.0.0"},          {"V2.6.0.0", "0.0.0.0"},
      {"v2_6_0_0", "0.0.0.0"},  {"V2_6_0_0 ", "0.0.0.0"},  {"V2_7_0_0", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetKafkaVersion(c.name).ToString(), c.version) << '"' << c.name << '"';
  }
}

TEST(GetKafkaVersion, TableHasTwentyFiveVersionsInOrder) {
  auto versions = KafkaVersions();
  ASSERT_EQ(versions.size(), 25u);
  // Strictly less, so a repeated version fails as well as a misplaced one.
  for (std::size_t i = 1; i < versions.size(); ++i) {
    EXPECT_LT(versions[i - 1].version, versions[i].version) << versions[i].name;
  }
  for (const auto& entry : versions) {
    EXPECT_EQ(GetKafkaVersion(entry.name), entry.version);
    std::string dotted = entry.version.ToString();
    std::replace(dotted.begin(), dotted.end(), '.', '_');
    EXPECT_EQ("V" + dotted, entry.name);
  }
  EXPECT_TRUE(GetKafkaVersion("").IsZero());
}

}  // namespace
}  // namespace zq
