#pragma once
// Moving a consumer group's committed offsets with care: a plan first, which shows each partition
// it touches with the offset committed now, the one after and the lag after, and writes nothing;
// refused while the group has members, and checked again when the plan is applied, so that a
// consumer that joined in between makes the apply fail with nothing written; the offsets as they
// were kept in a file before anything is written, so that a reset can be undone exactly.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "utils/log.hpp"
#include "utils/result.hpp"

namespace zq::modules {

// Where each partition's offset goes.
struct ResetTo {
  enum class Kind { kOldest, kNewest, kTime, kOffset, kShift };
  Kind kind = Kind::kNewest;
  // kTime: milliseconds since 1970 (the first message at or after it; the newest where none);
  // kOffset: the offset; kShift: how far from the committed offset, back when negative.
  std::int64_t value = 0;
};

// Which partitions: every partition of every topic the group has offsets for, or of one topic,
// or some partitions of it.
struct ResetScope {
  std::string topic;                     // empty: the group's topics
  std::vector<std::int32_t> partitions;  // of `topic`; empty: all of them
};

struct ResetRow {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t now = -1;  // committed now; -1 where the group has no offset
  std::int64_t next = 0;  // after the reset (an undo may remove the offset instead, see below)
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  // The target lay outside [oldest, newest] and was moved to that edge.
  bool clamped = false;
  // The group's offset is removed rather than set: an undo where it had none before the reset.
  bool remove = false;
  std::int64_t LagAfter() const { return remove ? -1 : newest - next; }
};

struct ResetPlan {
  std::string group;
  std::vector<ResetRow> rows;
};

// A group whose offsets may be written, or that may be deleted: no member reads for it (a group
// the coordinator does not know, or knows as Dead, has none either). Fails naming its members
// as client@host.
Status WithoutMembers(const std::string& group, const kafka::GroupInfo& info);

// The plan of a reset. Fails while the group has members (naming them), for a topic the group
// has no offsets for when no topic is named, and for partitions whose offsets cannot be read.
// A shift from a partition without an offset counts from its oldest.
Result<ResetPlan> PlanReset(kafka::Client& client, const std::string& group,
                            const ResetScope& scope, const ResetTo& to);

struct ResetOutcome {
  std::string snapshot;  // the file that keeps the offsets as they were
  // Each partition the cluster answered for; a refused one says why, the others stand.
  std::vector<kafka::PartitionOutcome> partitions;
};

// Applies a plan as it was shown: the group is checked again (refused, nothing written, when it
// has members now); every offset the group has committed is kept in a new snapshot file under
// `dir` before anything is written; then the plan's offsets are committed (and removed where it
// says so).
Result<ResetOutcome> ApplyReset(kafka::Client& client, const ResetPlan& plan,
                                const std::string& dir, const std::string& connection);

// A snapshot as the panel lists it.
struct ResetSnapshot {
  std::string path;
  std::string group;
  std::string connection;
  std::int64_t time_ms = 0;
  std::size_t partitions = 0;  // how many the reset touched
};
// The snapshots under `dir` of one group (all groups when empty), newest first.
std::vector<ResetSnapshot> ListSnapshots(const std::string& dir, const std::string& group);

// The plan that puts back what a snapshot kept for the partitions its reset touched: each to
// the offset it had, or removed where the group had none. Fails for a file that is no snapshot.
Result<ResetPlan> PlanUndo(kafka::Client& client, const std::string& snapshot);

// The resets of the open connections, as the page asks for them: each plan is kept under the
// page's name for it until it is applied, so that what is applied is what was shown. Every
// function refuses a read-only connection before it asks anything of the cluster, and each apply
// writes one audit line to the log.
class GroupResets {
 public:
  // Snapshots live in `dir` + "resets/".
  GroupResets(Connections& connections, const LogFile& log, std::string dir)
      : connections_(connections), log_(log), dir_(std::move(dir)) {}

  Result<ResetPlan> Preview(const std::string& request, const std::string& connection,
                            const std::string& group, const ResetScope& scope, const ResetTo& to);
  // The plan that undoes the reset a snapshot (a file name the list gave) kept.
  Result<ResetPlan> PreviewUndo(const std::string& request, const std::string& connection,
                                const std::string& snapshot);
  Result<ResetOutcome> Apply(const std::string& request);
  Result<std::vector<ResetSnapshot>> Snapshots(const std::string& connection,
                                               const std::string& group) const;

 private:
  Result<std::shared_ptr<kafka::Client>> Writable(const std::string& connection) const;

  struct Pending {
    std::string connection;
    bool undo = false;
    ResetPlan plan;
  };
  Connections& connections_;
  const LogFile& log_;
  std::string dir_;
  mutable std::mutex lock_;
  std::map<std::string, Pending> pending_;
};

}  // namespace zq::modules
