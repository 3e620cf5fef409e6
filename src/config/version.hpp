#pragma once
// The Kafka protocol versions a saved connection can choose.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace zq {

struct KafkaVersion {
  std::array<unsigned long, 4> parts{};  // major, minor, patch, fourth

  // 0.0.0.0: no version chosen; the clients keep their defaults.
  bool IsZero() const { return parts == std::array<unsigned long, 4>{}; }
  // "a.b.c.d"
  std::string ToString() const;
  friend bool operator==(const KafkaVersion&, const KafkaVersion&) = default;
  friend auto operator<=>(const KafkaVersion&, const KafkaVersion&) = default;
};

struct KafkaVersionName {
  std::string_view name;  // as stored, e.g. "V2_6_0_0"
  KafkaVersion version;
};

// The 25 versions, oldest first.
std::span<const KafkaVersionName> KafkaVersions();

// The version a stored name stands for: the whole name must match a table entry byte for byte;
// every other text (the empty one included) gives 0.0.0.0.
KafkaVersion GetKafkaVersion(std::string_view name);

}  // namespace zq
