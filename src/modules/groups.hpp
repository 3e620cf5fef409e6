#pragma once
// A consumer group of an open connection in detail: its state, its members, and for each
// partition of the topics it reads its committed offset, the end offset and the lag.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "utils/result.hpp"

namespace zq::modules {



struct GroupPartitionRow {
  std::string Topic;
  std::int32_t Partition = 0;
  std::optional<std::int64_t> Committed;  // none when the group has no offset there
  std::optional<std::int64_t> End;        // none when it could not be read
  std::optional<std::int64_t> Lag;        // End - Committed when both are known; may be negative
  std::string Owner;                      // the client id of the member that owns it, or ""
};

struct TopicLag {
  std::string Topic;
  std::optional<std::int64_t> Lag;  // the sum of its partitions' known lags; none if none is known
};

struct GroupDetail {
  std::string Group;
  std::string State;
  std::vector<kafka::GroupMember> Members;
  std::vector<GroupPartitionRow> Partitions;  // by topic name, then partition
  std::vector<TopicLag> Topics;               // by topic name
};

// The rows cover every partition of each topic the group has an offset for or a member owns,
// so a partition the group has not committed on shows too. One describe and one offsets request
// (together), one metadata request per topic, and the end offsets in chunks as the partitions
// table reads them. Fails with kGroupGone for a group the cluster does not know.
Result<GroupDetail> GetGroup(const Connections& connections, const std::string& id,
                             const std::string& group);
// {"Group", "State", "Members": [{"Id", "ClientId", "Host"}], "Partitions": [{"Topic",
// "Partition", "Committed", "End", "Lag", "Owner"}], "Topics": [{"Topic", "Lag"}]}; unknown
// numbers are null.
nlohmann::json ToJson(const GroupDetail& detail);

}  // namespace zq::modules
