// The librdkafka linked into the program and the tests: a release that logs in with SCRAM to
// Kafka 4, built with every feature a connection may ask for. A build whose configure quietly
// left a feature out fails here rather than at a user's login.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "modules/kafka.hpp"

namespace zq {
namespace {

TEST(LinkedLibrary, IsARecentReleaseWithEveryFeatureAConnectionMayNeed) {
  const std::string description = kafka::LibraryDescription();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(description, parts,
                               std::regex(R"(librdkafka (\d+)\.(\d+)\.(\d+) \((.*)\))")))
      << description;
  const long version = std::stol(parts[1]) * 1000000 + std::stol(parts[2]) * 1000 +
                       std::stol(parts[3]);
  EXPECT_GE(version, 2006001) << "releases before 2.6.1 cannot log in with SCRAM to Kafka 4";
  const std::string features = ", " + parts[4].str() + ", ";
  for (const char* feature : {"ssl", "sasl_plain", "sasl_scram", "sasl_gssapi",
                              "sasl_oauthbearer", "oidc", "gzip", "snappy", "lz4", "zstd"}) {
    EXPECT_NE(features.find(std::string(", ") + feature + ", "), std::string::npos)
        << feature << " in " << description;
  }
}

}  // namespace
}  // namespace zq
