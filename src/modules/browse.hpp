#pragma once
// Browsing an open connection: topics, brokers, consumer groups, partitions, and creating a
// topic. Each answers the JSON text the pages receive, or an error text.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/connect.hpp"
#include "utils/result.hpp"

namespace zq::modules {

// Topic names in ascending byte order.
Result<std::string> GetTopics(const Connections& connections, const std::string& id);
// [{"Addr": "host:port", "Id": "7"}, ...] in the order the cluster gives them.
Result<std::string> GetBrokers(const Connections& connections, const std::string& id);
// Group names; "null" when the connection has no admin; [] when the listing fails.
Result<std::string> GetGroups(const Connections& connections, const std::string& id);

struct PartitionRow {
  std::int64_t DataSize;
  std::int32_t Id;
  std::string Leader;
  std::int64_t OffsetNewest;
  std::int64_t OffsetOldest;
  std::vector<std::int32_t> Replicas;  // null in JSON when empty
};

// The partitions of a topic with their offsets: one metadata request and one batched offset
// request for each end; a failed offset lookup gives -1.
Result<std::vector<PartitionRow>> GetPartition(const Connections& connections, const std::string& id, const std::string& topic);
nlohmann::json ToJson(const std::vector<PartitionRow>& rows);

// The settings of a topic, sorted by name:
// [{"Name", "Value" (null when the cluster gives none), "Source" (the cluster's word, e.g.
//   "DYNAMIC_TOPIC_CONFIG"), "Default", "Sensitive", "ReadOnly"}, ...]. A sensitive value is
// never in it (kafka::kHiddenValue stands in its place). Needs the connection's admin.
Result<std::string> GetTopicConfig(const Connections& connections, const std::string& id,
                                   const std::string& topic);

// A topic with one partition and one replica per known broker.
Status CreateTopic(const Connections& connections, const std::string& id, const std::string& name);

}  // namespace zq::modules
