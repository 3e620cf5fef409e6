/*
 * Ties each stored version name to its four numbers in one fixed table, from which both the list
 * and the lookup are answered.
 */
#include "config/version.hpp"

namespace zq {

namespace {

// KafkaVersions hands this array out in the order written, so a new entry goes in by age; the
// lookup does not depend on the order.
constexpr KafkaVersionName kVersions[] = {
    {"V0_8_2_0", {{0, 8, 2, 0}}},   {"V0_8_2_1", {{0, 8, 2, 1}}},   {"V0_8_2_2", {{0, 8, 2, 2}}},
    {"V0_9_0_0", {{0, 9, 0, 0}}},   {"V0_9_0_1", {{0, 9, 0, 1}}},   {"V0_10_0_0", {{0, 10, 0, 0}}},
    {"V0_10_0_1", {{0, 10, 0, 1}}}, {"V0_10_1_0", {{0, 10, 1, 0}}}, {"V0_10_1_1", {{0, 10, 1, 1}}},
    {"V0_10_2_0", {{0, 10, 2, 0}}}, {"V0_10_2_1", {{0, 10, 2, 1}}}, {"V0_11_0_0", {{0, 11, 0, 0}}},
    {"V0_11_0_1", {{0, 11, 0, 1}}}, {"V0_11_0_2", {{0, 11, 0, 2}}}, {"V1_0_0_0", {{1, 0, 0, 0}}},
    {"V1_1_0_0", {{1, 1, 0, 0}}},   {"V1_1_1_0", {{1, 1, 1, 0}}},   {"V2_0_0_0", {{2, 0, 0, 0}}},
    {"V2_0_1_0", {{2, 0, 1, 0}}},   {"V2_1_0_0", {{2, 1, 0, 0}}},   {"V2_2_0_0", {{2, 2, 0, 0}}},
    {"V2_3_0_0", {{2, 3, 0, 0}}},   {"V2_4_0_0", {{2, 4, 0, 0}}},   {"V2_5_0_0", {{2, 5, 0, 0}}},
    {"V2_6_0_0", {{2, 6, 0, 0}}},
};

}  // namespace

std::string KafkaVersion::ToString() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::span<const KafkaVersionName> KafkaVersions() { return kVersions; }

KafkaVersion GetKafkaVersion(std::string_view name) {
  // Compares whole names, so "V2_6_0" or "v2_6_0_0" matches no entry and falls through to the end.
  for (const auto& entry : kVersions) {
    if (entry.name == name) return entry.version;
  }
  // Value-initialised parts are four zeros, so IsZero holds for the result.
  return {};
}

}  // namespace zq
