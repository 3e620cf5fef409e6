/*
 * Carries out the changes to a cluster: deleting offsets, groups and topics, adding partitions,
 * emptying a topic and setting a topic's configuration. A write starts by asking WritableAdmin for
 * a client, then reads the state it is about to change, sends the request and passes both to
 * Audit. A refusal before the request is sent returns early and leaves no audit line, while a
 * request the cluster refuses is audited with its error. Emptying takes two calls tied by a
 * request key: EmptyPreview stores a plan in pending_, and EmptyApply takes it out and runs it.
 * lock_ guards that map and is not held during cluster calls.
 */
#include "modules/cluster_writes.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "modules/group_reset.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

// A negative offset stands for none, so it reads "-" in an audit line: -1 gives "-", 0 gives "0".
std::string Shown(std::int64_t offset) {
  return offset < 0 ? std::string("-") : std::to_string(offset);
}

// What an audit line says of partitions written one by one: all done, or how many were refused.
template <class Outcomes>
std::string OutcomeOf(const Outcomes& outcomes) {
  // A partition counts as refused when its error text is not empty, so three outcomes of which one
  // carries an error are reported as 1 refused.
  const auto refused =
      std::ranges::count_if(outcomes, [](const auto& outcome) { return !outcome.error.empty(); });
  return refused == 0 ? text::Say(text::Id::kAuditDone)
                      : text::Say(text::Id::kAuditRefusedPartitions, {std::to_string(refused)});
}

// Outcomes in partition order, whatever order the cluster answers in.
constexpr auto ByPartition = [](const auto& a, const auto& b) { return a.partition < b.partition; };

// The form for requests that succeed or fail as a whole: the error goes into the audit line as it
// came.
std::string OutcomeOf(const Status& status) {
  return status ? text::Say(text::Id::kAuditDone) : status.error();
}

// A group with nobody reading for it, as the coordinator describes it now.
Result<kafka::GroupInfo> FreeGroup(kafka::Client& client, const std::string& group) {
  auto info = client.DescribeGroup(group);
  if (!info) return Fail(info.error());
  // Both deletions that call this rely on it to stop when WithoutMembers refuses the group, before
  // anything is sent.
  if (auto free = WithoutMembers(group, *info); !free) return Fail(free.error());
  // In the order a reader looks for them, whatever order the coordinator keeps.
  std::ranges::sort(info->committed, [](const auto& a, const auto& b) {
    // Topic first, then partition as a number: ("a", 10) comes before ("b", 2), and ("b", 2)
    // before ("b", 10). The audit texts built from this list keep the same order.
    return std::tie(a.topic, a.partition) < std::tie(b.topic, b.partition);
  });
  return info;
}

// A setting as the topic's settings read now: its value (hidden for a sensitive one) and whether
// it is sensitive; nothing for a name the cluster does not list.
struct SettingNow {
  std::optional<std::string> value;
  bool sensitive = false;
  bool listed = false;
};
Result<SettingNow> ReadSetting(kafka::Client& client, const std::string& topic,
                               const std::string& name) {
  auto settings = client.TopicSettings(topic);
  if (!settings) return Fail(settings.error());
  for (const auto& setting : *settings) {
    if (setting.name == name) return SettingNow{setting.value, setting.is_sensitive, true};
  }
  // An unlisted name is a successful answer without a value, so ApplySetting carries on with it;
  // only a failed read stops it.
  return SettingNow{};
}

}  // namespace

// Goes by the name alone, without asking the cluster; DeleteTopic pairs it with the cluster's own
// answer.
bool InternalName(const std::string& topic) { return topic.starts_with("__"); }

// Writes one log line from the connection, the action, its target, the change as "before -> after"
// and the outcome. Callers build the change text themselves, so anything that must stay hidden has
// to be masked before it gets here.
void ClusterWrites::Audit(const std::string& connection, text::Id what, const std::string& target,
                          const std::string& changes, const std::string& outcome) const {
  log_.WriteLog(text::Say(text::Id::kAuditLine,
                          {connection, text::Say(what), target, changes, outcome}));
}

Result<std::vector<kafka::PartitionOutcome>> ClusterWrites::DeleteGroupOffsets(
    const std::string& connection, const std::string& group, const std::string& topic) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  auto info = FreeGroup(**client, group);
  if (!info) return Fail(info.error());
  std::vector<kafka::TopicPartition> partitions;
  std::string changes;
  for (const auto& committed : info->committed) {
    // The group may hold offsets for other topics; those stay out of both the request and the
    // audit text.
    if (committed.topic != topic) continue;
    partitions.push_back({committed.topic, committed.partition});
    if (!changes.empty()) changes += "; ";
    // Records the offset being given up, for example "orders/2: 40 -> -". It comes from the
    // description read before the deletion, since afterwards the group no longer holds it.
    changes += topic + "/" + std::to_string(committed.partition) + ": " +
               Shown(committed.offset) + " -> -";
  }
  // Without this check a topic the group has no offsets for would send an empty request and audit
  // an empty change.
  if (partitions.empty()) {
    return Fail(text::Say(text::Id::kWritesGroupHasNoTopicOffsets, {group, topic}));
  }
  auto done = (*client)->DeleteGroupOffsets(group, partitions);
  // A request that went through can still hold refused partitions, which are counted here; a
  // request that failed as a whole gives its single error instead.
  Audit(connection, text::Id::kAuditDeleteOffsets, group, changes,
        done ? OutcomeOf(*done) : done.error());
  if (done) {
    std::ranges::sort(*done, ByPartition);
  }
  return done;
}

Status ClusterWrites::DeleteGroup(const std::string& connection, const std::string& group) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  auto info = FreeGroup(**client, group);
  if (!info) return Fail(info.error());
  std::string changes;
  for (const auto& committed : info->committed) {
    if (!changes.empty()) changes += "; ";
    changes += committed.topic + "/" + std::to_string(committed.partition) + ": " +
               Shown(committed.offset) + " -> -";
  }
  auto done = (*client)->DeleteGroup(group);
  // A group without committed offsets can still be deleted, and its change then reads "-" rather
  // than nothing.
  Audit(connection, text::Id::kAuditDeleteGroup, group, changes.empty() ? "-" : changes,
        OutcomeOf(done));
  return done;
}

Status ClusterWrites::DeleteTopic(const std::string& connection, const std::string& topic,
                                  const std::string& confirm) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  // The caller must repeat the topic's name exactly; the comparison is case-sensitive and comes
  // before any question to the cluster about the topic.
  if (confirm != topic) return Fail(text::Say(text::Id::kWritesConfirmMismatch, {topic}));
  if (InternalName(topic)) return Fail(text::Say(text::Id::kWritesInternalTopic, {topic}));
  // The cluster may mark a topic internal whose name lacks the prefix, so it is asked too. If it
  // cannot answer, the topic is not deleted.
  auto internal = (*client)->TopicIsInternal(topic);
  if (!internal) return Fail(internal.error());
  if (*internal) return Fail(text::Say(text::Id::kWritesInternalTopic, {topic}));
  // Read before the deletion because the audit line gives the partition count, which cannot be
  // asked for once the topic is gone.
  auto partitions = (*client)->Partitions(topic);
  if (!partitions) return Fail(partitions.error());
  auto done = (*client)->DeleteTopic(topic);
  Audit(connection, text::Id::kAuditDeleteTopic, topic,
        text::Say(text::Id::kAuditPartitionCount, {std::to_string(partitions->size())}) + " -> -",
        OutcomeOf(done));
  return done;
}

Result<PartitionCounts> ClusterWrites::AddPartitions(const std::string& connection,
                                                     const std::string& topic, std::int64_t count) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  auto partitions = (*client)->Partitions(topic);
  if (!partitions) return Fail(partitions.error());
  const int today = static_cast<int>(partitions->size());
  PartitionCounts counts{today, today};
  // The cluster holds at most 2^31 - 1 partitions in a topic.
  if (count <= counts.before || count > INT32_MAX) {
    return Fail(text::Say(text::Id::kWritesCountNotLarger, {topic, std::to_string(counts.before)}));
  }
  auto done = (*client)->CreatePartitions(topic, static_cast<int>(count));
  Audit(connection, text::Id::kAuditAddPartitions, topic,
        std::to_string(counts.before) + " -> " + std::to_string(count), OutcomeOf(done));
  if (!done) return Fail(done.error());
  // Set only after success, from the requested total; the cluster is not asked again.
  counts.after = static_cast<int>(count);
  return counts;
}

// Works out, without deleting anything, where each chosen partition would be cut. A negative
// partition selects them all, and a missing offset means up to the newest one. The plan is kept
// under the request key for EmptyApply, and a later preview with the same key replaces it.
Result<EmptyPlan> ClusterWrites::EmptyPreview(const std::string& request,
                                              const std::string& connection,
                                              const std::string& topic, std::int32_t partition,
                                              std::optional<std::int64_t> offset) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  auto partitions = (*client)->Partitions(topic);
  if (!partitions) return Fail(partitions.error());
  std::vector<std::int32_t> ids;
  for (const auto& info : *partitions) {
    if (partition < 0 || info.id == partition) ids.push_back(info.id);
  }
  if (ids.empty()) {
    return Fail(text::Say(text::Id::kSearchNoSuchPartition, {std::to_string(partition)}));
  }
  std::ranges::sort(ids);
  const std::int64_t times[] = {kafka::kOldest, kafka::kNewest};
  // The answer is indexed by time and then by partition, in the order of the two arrays passed:
  // ends[0] holds the oldest offsets and ends[1] the newest, with i matching ids[i].
  auto ends = (*client)->OffsetsAt(topic, ids, times);
  EmptyPlan plan{topic, {}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // One unreadable end fails the whole preview, so no partial plan is stored.
    if (ends[0][i] < 0 || ends[1][i] < 0) {
      return Fail(text::Say(text::Id::kSearchOffsetsUnknown, {std::to_string(ids[i])}));
    }
    EmptyRow row{ids[i], ends[0][i], ends[1][i], offset.value_or(ends[1][i]), false};
    // Keeps the cut within what the partition holds, and the row says when it moved. With oldest
    // 100 and newest 250, an asked offset of 40 becomes 100 and 900 becomes 250, both flagged; 180
    // stays as it is.
    const std::int64_t clamped = std::clamp(row.to, row.oldest, row.newest);
    row.clamped = clamped != row.to;
    row.to = clamped;
    plan.rows.push_back(row);
  }
  std::lock_guard guard(lock_);
  pending_[request] = {connection, plan};
  return plan;
}

// Runs the plan exactly as previewed, without recomputing offsets, so records that arrive after
// the preview lie past the cut and stay. A request that fails as a whole still returns a
// successful Result, with the error in each row, so callers must look at the rows.
Result<std::vector<kafka::RecordsOutcome>> ClusterWrites::EmptyApply(const std::string& request) {
  Pending pending;
  {
    std::lock_guard guard(lock_);
    auto found = pending_.find(request);
    if (found == pending_.end()) return Fail(text::Say(text::Id::kWritesNothingToEmpty));
    pending = std::move(found->second);
    // Taking the plan out under the same lock as the lookup makes it usable once: a repeated call
    // finds nothing. It is gone even if a later step fails, and a new preview is then needed.
    pending_.erase(found);
  }
  auto client = WritableAdmin(connections_, pending.connection);
  if (!client) return Fail(client.error());
  std::vector<kafka::RecordsBefore> before;
  std::string changes;
  for (const auto& row : pending.plan.rows) {
    before.push_back({row.partition, row.to});
    if (!changes.empty()) changes += "; ";
    changes += pending.plan.topic + "/" + std::to_string(row.partition) + ": " +
               std::to_string(row.oldest) + " -> " + std::to_string(row.to);
  }
  auto done = (*client)->DeleteRecords(pending.plan.topic, before);
  if (done) {
    std::ranges::sort(*done, ByPartition);
  }
  Audit(pending.connection, text::Id::kAuditEmptyTopic, pending.plan.topic, changes,
        done ? OutcomeOf(*done) : done.error());
  if (done) return done;
  // The request failed as a whole (a broker gone, the topic deleted): each partition is told with
  // that failure and its oldest offset as the cluster holds it now (-1 where it cannot be read),
  // so that what stood is shown rather than guessed.
  std::vector<std::int32_t> ids;
  for (const auto& row : pending.plan.rows) ids.push_back(row.partition);
  auto oldest = (*client)->Offsets(pending.plan.topic, ids, kafka::kOldest);
  std::vector<kafka::RecordsOutcome> outcomes;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    outcomes.push_back({ids[i], oldest[i], done.error()});
  }
  return outcomes;
}

// Asks the cluster to validate the value without applying it, which the final true selects;
// nothing changes, so nothing is audited.
Status ClusterWrites::CheckSetting(const std::string& connection, const std::string& topic,
                                   const std::string& name, const std::string& value) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  return (*client)->SetTopicSetting(topic, name, value, true);
}

Result<SettingChange> ClusterWrites::ApplySetting(const std::string& connection,
                                                  const std::string& topic,
                                                  const std::string& name,
                                                  const std::string& value) {
  auto client = WritableAdmin(connections_, connection);
  if (!client) return Fail(client.error());
  // The same validation as CheckSetting, repeated here so that a value the cluster rejects stops
  // before the old value is read or anything is audited.
  if (auto valid = (*client)->SetTopicSetting(topic, name, value, true); !valid) {
    return Fail(valid.error());
  }
  auto before = ReadSetting(**client, topic, name);
  if (!before) return Fail(before.error());
  auto done = (*client)->SetTopicSetting(topic, name, value, false);
  SettingChange change{before->value, std::nullopt};
  if (done) {
    // The broker takes a change through its metadata log, so a describe straight after it may
    // still answer the old value for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto after = ReadSetting(**client, topic, name);
      // The change has already been accepted, so a failed reading only ends the wait; the call
      // still succeeds.
      if (!after) break;
      change.after = after->value;
      // A sensitive value comes back hidden and could not be compared with the one sent, so one
      // reading is enough.
      if (after->sensitive || after->value == value) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Masks both sides of the audit text when the reading before the change marked the setting
  // sensitive; a missing value shows as "-".
  auto shown = [&](const std::optional<std::string>& text) -> std::string {
    if (before->sensitive) return "***";
    return text ? *text : "-";
  };
  // After a refusal there is no new reading, so the line shows the value that was asked for beside
  // the cluster's error.
  Audit(connection, text::Id::kAuditSetting, topic,
        name + ": " + shown(before->value) + " -> " +
            shown(done ? change.after : std::optional(value)),
        OutcomeOf(done));
  if (!done) return Fail(done.error());
  return change;
}

}  // namespace zq::modules
