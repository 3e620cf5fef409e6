#pragma once
// The writes to a cluster's topics and groups beyond a reset of offsets: a group's offsets of one
// topic removed, a group deleted, a topic deleted, more partitions, a topic emptied up to an
// offset, one setting of a topic changed. Each refuses a read-only connection before it asks the
// cluster anything, and each write leaves one audit line in the log: the connection, what, its
// target, each change as before -> after, and the outcome.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "utils/log.hpp"
#include "utils/result.hpp"

namespace zq::modules {

// One partition of a topic's emptying as the preview shows it: the records from `oldest` up to
// `to` go, so `removes` of them.
struct EmptyRow {
  std::int32_t partition = 0;
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  std::int64_t to = 0;
  // The offset asked for lay outside [oldest, newest] and was moved to that edge.
  bool clamped = false;
  std::int64_t Removes() const { return to - oldest; }
};
struct EmptyPlan {
  std::string topic;
  std::vector<EmptyRow> rows;
};

struct PartitionCounts {
  int before = 0;
  int after = 0;
};

// A setting's value before and after a change; none where the cluster gives none.
struct SettingChange {
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// Whether a topic is the cluster's own: marked internal, or named as Kafka names its own
// ("__consumer_offsets", "__transaction_state"...).
bool InternalName(const std::string& topic);

class ClusterWrites {
 public:
  ClusterWrites(Connections& connections, const LogFile& log)
      : connections_(connections), log_(log) {}

  // Removes the group's committed offsets of every partition of `topic` it has one for. Refused
  // while the group has members (naming them) and when it has none of the topic.
  Result<std::vector<kafka::PartitionOutcome>> DeleteGroupOffsets(const std::string& connection,
                                                                  const std::string& group,
                                                                  const std::string& topic);
  // Deletes the group with every offset it committed; refused while it has members.
  Status DeleteGroup(const std::string& connection, const std::string& group);
  // Deletes the topic when `confirm` is its name, exactly; refused for an internal topic.
  Status DeleteTopic(const std::string& connection, const std::string& topic,
                     const std::string& confirm);
  // Raises the topic's partition count to `count`, which must be larger than today's.
  Result<PartitionCounts> AddPartitions(const std::string& connection, const std::string& topic,
                                        std::int64_t count);
  // The plan of emptying `partition` (-1: every partition) of `topic` up to `offset` (none: each
  // partition's newest, so all of it), kept under `request` until it is applied; writes nothing.
  Result<EmptyPlan> EmptyPreview(const std::string& request, const std::string& connection,
                                 const std::string& topic, std::int32_t partition,
                                 std::optional<std::int64_t> offset);
  // Applies a plan as it was shown, once: each partition's records before its `to` go. Each
  // partition's outcome is answered: its oldest offset after, or the cluster's refusal; when the
  // request fails as a whole, each partition carries that failure and the oldest offset read
  // again afterwards (-1 where it could not be read).
  Result<std::vector<kafka::RecordsOutcome>> EmptyApply(const std::string& request);
  // Whether the cluster would take the value for the topic's setting; its own words when not.
  Status CheckSetting(const std::string& connection, const std::string& topic,
                      const std::string& name, const std::string& value);
  // Checks, then sets the one setting; every other override of the topic stays as it was.
  Result<SettingChange> ApplySetting(const std::string& connection, const std::string& topic,
                                     const std::string& name, const std::string& value);

 private:
  void Audit(const std::string& connection, text::Id what, const std::string& target,
             const std::string& changes, const std::string& outcome) const;

  struct Pending {
    std::string connection;
    EmptyPlan plan;
  };
  Connections& connections_;
  const LogFile& log_;
  std::mutex lock_;
  std::map<std::string, Pending> pending_;
};

}  // namespace zq::modules
