/*
 * Plans, applies and undoes changes to a consumer group's committed offsets. A plan is worked out
 * from the group's description, the partitions in scope and their oldest and newest offsets, and
 * making one writes nothing to the cluster. Applying describes the group again, keeps its offsets
 * in a JSON snapshot file and only then commits or deletes offsets; an undo reads such a file back
 * into a plan that goes through the same apply. GroupResets holds each plan under its request
 * name, guarded by a mutex, so a preview has to come before its apply and a stored plan is used up
 * by it.
 */
#include "modules/group_reset.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "utils/files.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

// Success means the offsets may be changed. A group that does not exist passes whatever its state;
// an existing one needs both an empty member list and a settled state, so one in
// PreparingRebalance with no member listed is refused, with a count of 0 and no names in the
// message.
Status WithoutMembers(const std::string& group, const kafka::GroupInfo& info) {
  // A group on its way into a rebalance may list no member yet, and still has them.
  const bool settled = info.state.empty() || info.state == "Empty" || info.state == "Dead";
  if (!info.exists || (info.members.empty() && settled)) return {};
  std::string names;
  for (const auto& member : info.members) {
    if (!names.empty()) names += text::Say(text::Id::kListSeparator);
    names += member.client_id + "@" + member.host;
  }
  return Fail(text::Say(text::Id::kResetGroupHasMembers,
                        {group, std::to_string(info.members.size()), names}));
}

namespace {

// The partitions of the scope, by topic, each with the group's committed offset (-1: none).
Result<std::map<std::string, std::map<std::int32_t, std::int64_t>>> Scope(
    kafka::Client& client, const std::string& group, const kafka::GroupInfo& info,
    const ResetScope& scope) {
  // Rows start at -1 and the committed offsets are laid over them at the end, so a partition the
  // group never committed on still gets its row.
  std::map<std::string, std::map<std::int32_t, std::int64_t>> chosen;
  std::set<std::string> topics;
  if (!scope.topic.empty()) {
    topics.insert(scope.topic);
  } else {
    // The committed list has one entry for each partition; the set folds them, so a topic with
    // three committed partitions costs one metadata lookup.
    for (const auto& committed : info.committed) topics.insert(committed.topic);
    if (topics.empty()) return Fail(text::Say(text::Id::kResetGroupHasNoOffsets, {group}));
  }
  for (const auto& topic : topics) {
    auto partitions = client.Partitions(topic);
    if (!partitions) return Fail(partitions.error());
    std::set<std::int32_t> known;
    for (const auto& partition : *partitions) known.insert(partition.id);
    auto& rows = chosen[topic];
    // The partition list narrows the named topic only. One unknown partition fails the whole scope
    // instead of being dropped, and a partition listed twice ends up as one row.
    if (topic == scope.topic && !scope.partitions.empty()) {
      for (auto partition : scope.partitions) {
        if (!known.contains(partition)) {
          return Fail(text::Say(text::Id::kSearchNoSuchPartition, {std::to_string(partition)}));
        }
        rows[partition] = -1;
      }
    } else {
      for (auto partition : known) rows[partition] = -1;
    }
  }
  // Looked up with find, not operator[], which would add rows for topics and partitions outside
  // the scope.
  for (const auto& committed : info.committed) {
    auto topic = chosen.find(committed.topic);
    if (topic == chosen.end()) continue;
    auto row = topic->second.find(committed.partition);
    if (row != topic->second.end()) row->second = committed.offset;
  }
  return chosen;
}

// Local calendar time for a file name, with the milliseconds appended unpadded: a time ending in
// 005 ms ends in "-5". localtime_r fills the caller's own struct, so threads do not share a
// buffer.
std::string Stamp(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text + std::string("-") + std::to_string(ms % 1000);
}

// A group's name as a part of a file name: letters, digits, '.', '_' and '-' as they are, any
// other byte as %XX, so that no name reaches outside the snapshots' folder.
std::string FilePart(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string part;
  // The unsigned type matters: a negative char is not a valid argument for std::isalnum and would
  // index before the start of kHex.
  for (unsigned char c : name) {
    if (std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-') {
      part += static_cast<char>(c);
    } else {
      part += '%';
      // The high four bits come first: '/' is 0x2F, so c >> 4 is 2 and c & 15 is 15, which gives
      // %2F.
      part += kHex[c >> 4];
      part += kHex[c & 15];
    }
  }
  // An empty name still yields a file name, and one that starts with a dot does not make a hidden
  // file: ".a" becomes "_.a".
  if (part.empty() || part[0] == '.') part.insert(0, "_");
  // The cut keeps the file name short once the stamp and extension are added. Long names may share
  // their first 120 characters, so the group is told by the "group" field inside the file, not by
  // the file's name.
  return part.substr(0, 120);
}

// Wall-clock time, because the value is kept in the snapshot and turned into a calendar date; a
// steady clock would mean nothing after a restart.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Checks the fields PlanUndo converts without a check of its own: the group, and each touched
// row's topic, partition and "before", which may be null. Parsing runs without exceptions, so
// malformed text gives a discarded value that is_object turns down. Each contains comes before its
// operator[], which on a mutable object would insert a missing key.
Result<nlohmann::json> ReadSnapshot(const std::string& path) {
  auto text = ReadWholeFile(path, 64 * 1024 * 1024);
  if (!text) return Fail(text.error());
  nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object() || !json.contains("group") || !json["group"].is_string() ||
      !json.contains("touched") || !json["touched"].is_array()) {
    return Fail(text::Say(text::Id::kResetNotSnapshot, {path}));
  }
  for (const auto& row : json["touched"]) {
    if (!row.is_object() || !row.contains("topic") || !row["topic"].is_string() ||
        !row.contains("partition") || !row["partition"].is_number_integer() ||
        !row.contains("before") || !(row["before"].is_null() || row["before"].is_number_integer())) {
      return Fail(text::Say(text::Id::kResetNotSnapshot, {path}));
    }
  }
  return json;
}

// Fills each row's range and moves its target into it.
Status Ranges(kafka::Client& client, std::vector<ResetRow>& rows) {
  // Groups row indexes by topic, so each topic needs two offset requests however many rows it has.
  // ids and indexes run in parallel: answer k belongs to rows[indexes[k]]. Only the ranges are
  // filled here; the targets stay as they are, which PlanUndo relies on.
  std::map<std::string, std::vector<std::size_t>> by_topic;
  for (std::size_t i = 0; i < rows.size(); ++i) by_topic[rows[i].topic].push_back(i);
  for (const auto& [topic, indexes] : by_topic) {
    std::vector<std::int32_t> ids;
    for (auto i : indexes) ids.push_back(rows[i].partition);
    auto oldest = client.Offsets(topic, ids, kafka::kOldest);
    auto newest = client.Offsets(topic, ids, kafka::kNewest);
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      // One unknown end fails the whole plan, since neither the clamping nor the lag can be worked
      // out without it.
      if (oldest[k] < 0 || newest[k] < 0) {
        return Fail(text::Say(text::Id::kSearchOffsetsUnknown, {std::to_string(ids[k])}));
      }
      rows[indexes[k]].oldest = oldest[k];
      rows[indexes[k]].newest = newest[k];
    }
  }
  return {};
}

// Needs the range from Ranges first, with oldest not above newest, as std::clamp demands. In a
// range of 100 to 250 a target of 300 becomes 250 and is marked clamped, while 250 itself stays
// unmarked. A row to be removed has no target to move.
void Clamp(ResetRow& row) {
  if (row.remove) return;
  std::int64_t clamped = std::clamp(row.next, row.oldest, row.newest);
  row.clamped = clamped != row.next;
  row.next = clamped;
}

}  // namespace

// The rows come out in topic and partition order, as the nested maps of Scope give them; the
// lookup by time below depends on that order.
Result<ResetPlan> PlanReset(kafka::Client& client, const std::string& group,
                            const ResetScope& scope, const ResetTo& to) {
  auto info = client.DescribeGroup(group);
  if (!info) return Fail(info.error());
  if (auto free = WithoutMembers(group, *info); !free) return Fail(free.error());
  auto chosen = Scope(client, group, *info, scope);
  if (!chosen) return Fail(chosen.error());
  ResetPlan plan{group, {}};
  for (const auto& [topic, partitions] : *chosen) {
    for (const auto& [partition, now] : partitions) {
      plan.rows.push_back({.topic = topic, .partition = partition, .now = now});
    }
  }
  // Must run before the targets are chosen: oldest and newest are copied from the ranges, a shift
  // may start from oldest, and Clamp needs both.
  if (auto ranges = Ranges(client, plan.rows); !ranges) return Fail(ranges.error());
  std::map<std::string, std::vector<std::int64_t>> at_time;
  if (to.kind == ResetTo::Kind::kTime) {
    for (const auto& [topic, partitions] : *chosen) {
      std::vector<std::int32_t> ids;
      for (const auto& entry : partitions) ids.push_back(entry.first);
      at_time[topic] = client.OffsetsAtTime(topic, ids, to.value);
    }
  }
  // Counts the rows already met in each topic, which is the row's place in that topic's answer.
  // With partitions 0, 2 and 5 in scope, partition 5 reads element 2, not element 5.
  std::map<std::string, std::size_t> seen;
  for (auto& row : plan.rows) {
    switch (to.kind) {
      case ResetTo::Kind::kOldest: row.next = row.oldest; break;
      case ResetTo::Kind::kNewest: row.next = row.newest; break;
      case ResetTo::Kind::kOffset: row.next = to.value; break;
      // With 500 committed, a shift of -100 gives 400; with nothing committed and an oldest offset
      // of 30, a shift of 10 gives 40.
      case ResetTo::Kind::kShift: row.next = (row.now >= 0 ? row.now : row.oldest) + to.value; break;
      case ResetTo::Kind::kTime: {
        std::int64_t found = at_time[row.topic][seen[row.topic]++];
        // A negative answer is a failed lookup. Left in, Clamp would quietly turn it into the
        // oldest offset.
        if (found < 0) return Fail(text::Say(text::Id::kSearchOffsetsUnknown, {std::to_string(row.partition)}));
        row.next = found;
        break;
      }
    }
    Clamp(row);
  }
  return plan;
}

// A failure up to the snapshot leaves the group's offsets untouched. The commit and the removal
// are separate requests, so when the second fails the first has already taken effect, and the
// snapshot file is there although no outcome is returned.
Result<ResetOutcome> ApplyReset(kafka::Client& client, const ResetPlan& plan,
                                const std::string& dir, const std::string& connection) {
  auto info = client.DescribeGroup(plan.group);
  if (!info) return Fail(info.error());
  if (auto free = WithoutMembers(plan.group, *info); !free) return Fail(free.error());
  // A group deleted since the plan was shown is not made again by the reset.
  const bool had_offsets = std::ranges::any_of(plan.rows, [](const auto& row) { return row.now >= 0; });
  if (had_offsets && info->committed.empty()) {
    return Fail(text::Say(text::Id::kResetGroupGone, {plan.group}));
  }
  // What the group had, before anything is written.
  std::map<std::pair<std::string, std::int32_t>, std::int64_t> had;
  nlohmann::ordered_json snapshot;
  const std::int64_t now = NowMs();
  snapshot["group"] = plan.group;
  snapshot["connection"] = connection;
  snapshot["time"] = now;
  // Holds all the group's offsets, while "touched" below holds the plan's rows alone; an undo
  // works from "touched".
  snapshot["committed"] = nlohmann::ordered_json::array();
  for (const auto& committed : info->committed) {
    had[{committed.topic, committed.partition}] = committed.offset;
    snapshot["committed"].push_back(
        {{"topic", committed.topic}, {"partition", committed.partition}, {"offset", committed.offset}});
  }
  snapshot["touched"] = nlohmann::ordered_json::array();
  std::vector<kafka::CommittedOffset> commit;
  std::vector<kafka::TopicPartition> remove;
  for (const auto& row : plan.rows) {
    // Taken from the description just read, not from row.now, so an undo restores what the group
    // held at the apply even if it moved after the preview.
    auto before = had.find({row.topic, row.partition});
    nlohmann::ordered_json touched = {{"topic", row.topic}, {"partition", row.partition}};
    touched["before"] = before == had.end() ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json(before->second);
    touched["after"] = row.remove ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(row.next);
    snapshot["touched"].push_back(std::move(touched));
    if (row.remove) {
      remove.push_back({row.topic, row.partition});
    } else {
      commit.push_back({row.topic, row.partition, row.next});
    }
  }
  // The text is joined as it is, so dir has to end with a slash.
  const std::string folder = dir + "resets/";
  if (auto made = CreateDir(folder); !made) return Fail(made.error());
  ResetOutcome outcome;
  outcome.snapshot = folder + FilePart(plan.group) + "-" + Stamp(now) + ".json";
  // Has to succeed before the first request that writes; without the file there would be nothing
  // to undo from.
  if (auto kept = ReplaceFileAtomically(outcome.snapshot, snapshot.dump(2) + "\n"); !kept) {
    return Fail(kept.error());
  }
  if (!commit.empty()) {
    auto done = client.CommitGroupOffsets(plan.group, commit);
    if (!done) return Fail(done.error());
    outcome.partitions = std::move(*done);
  }
  if (!remove.empty()) {
    auto done = client.DeleteGroupOffsets(plan.group, remove);
    if (!done) return Fail(done.error());
    outcome.partitions.insert(outcome.partitions.end(), done->begin(), done->end());
  }
  return outcome;
}

// A missing folder gives an empty list, because the error-code form of the iterator then starts at
// its end instead of throwing. Files that do not read as snapshots are passed over without failing
// the listing.
std::vector<ResetSnapshot> ListSnapshots(const std::string& dir, const std::string& group) {
  std::vector<ResetSnapshot> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "resets/", error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
    auto json = ReadSnapshot(entry.path().string());
    if (!json) continue;
    if (!group.empty() && (*json)["group"] != group) continue;
    found.push_back({entry.path().string(), (*json)["group"], json->value("connection", ""),
                     json->value("time", std::int64_t{0}), (*json)["touched"].size()});
  }
  // The path breaks ties in time, since directory order is unspecified and could otherwise change
  // the list between calls.
  std::ranges::sort(found, [](const auto& a, const auto& b) {
    return a.time_ms != b.time_ms ? a.time_ms > b.time_ms : a.path > b.path;
  });
  return found;
}

// The target of each row comes from the file, but "now" comes from the group as it stands, so the
// preview shows what the undo would really change.
Result<ResetPlan> PlanUndo(kafka::Client& client, const std::string& path) {
  auto snapshot = ReadSnapshot(path);
  if (!snapshot) return Fail(snapshot.error());
  const std::string group = (*snapshot)["group"];
  auto info = client.DescribeGroup(group);
  if (!info) return Fail(info.error());
  if (auto free = WithoutMembers(group, *info); !free) return Fail(free.error());
  std::map<std::pair<std::string, std::int32_t>, std::int64_t> has;
  for (const auto& committed : info->committed) has[{committed.topic, committed.partition}] = committed.offset;
  ResetPlan plan{group, {}};
  for (const auto& touched : (*snapshot)["touched"]) {
    ResetRow row{.topic = touched["topic"], .partition = touched["partition"]};
    auto now = has.find({row.topic, row.partition});
    row.now = now == has.end() ? -1 : now->second;
    // Null means the group had no offset there. The -1 is a placeholder: ApplyReset looks at
    // remove first and never commits it.
    if (touched["before"].is_null()) {
      row.remove = true;
      row.next = -1;
    } else {
      // Not clamped: with a range of 100 to 250 and a kept offset of 40, next stays 40 and the lag
      // after is 210.
      row.next = touched["before"];
    }
    plan.rows.push_back(std::move(row));
  }
  // Put back exactly, even an offset that retention has since left behind: the group's consumers
  // then start where their reset policy says, as they would have.
  if (auto ranges = Ranges(client, plan.rows); !ranges) return Fail(ranges.error());
  return plan;
}

// Both previews, Apply and Snapshots get their client here. Apply asks again instead of keeping
// the preview's client in Pending, so the connection is looked at once more before writing.
Result<std::shared_ptr<kafka::Client>> GroupResets::Writable(const std::string& connection) const {
  return WritableAdmin(connections_, connection);
}

Result<ResetPlan> GroupResets::Preview(const std::string& request, const std::string& connection,
                                       const std::string& group, const ResetScope& scope,
                                       const ResetTo& to) {
  auto client = Writable(connection);
  if (!client) return Fail(client.error());
  auto plan = PlanReset(**client, group, scope, to);
  if (!plan) return Fail(plan.error());
  // The lock covers only the map, so a slow cluster does not hold up other requests. A second
  // preview under the same name replaces the first.
  std::lock_guard guard(lock_);
  pending_[request] = {connection, false, *plan};
  return plan;
}

Result<ResetPlan> GroupResets::PreviewUndo(const std::string& request, const std::string& connection,
                                           const std::string& snapshot) {
  // Only a file of the snapshots' own folder, named as the list names it.
  if (snapshot.empty() || snapshot.find('/') != std::string::npos || snapshot.starts_with(".")) {
    return Fail(text::Say(text::Id::kResetNotSnapshot, {snapshot}));
  }
  auto client = Writable(connection);
  if (!client) return Fail(client.error());
  auto plan = PlanUndo(**client, dir_ + "resets/" + snapshot);
  if (!plan) return Fail(plan.error());
  std::lock_guard guard(lock_);
  pending_[request] = {connection, true, *plan};
  return plan;
}

Result<ResetOutcome> GroupResets::Apply(const std::string& request) {
  Pending pending;
  {
    // The plan is taken out under the lock before any cluster call, so two applies of one request
    // cannot both run; the second finds nothing. A failed apply therefore needs a new preview as
    // well.
    std::lock_guard guard(lock_);
    auto found = pending_.find(request);
    if (found == pending_.end()) return Fail(text::Say(text::Id::kResetNothingToApply));
    pending = std::move(found->second);
    pending_.erase(found);
  }
  auto client = Writable(pending.connection);
  if (!client) return Fail(client.error());
  auto outcome = ApplyReset(**client, pending.plan, dir_, pending.connection);
  // The audit line: the connection, what, the group, each partition before → after, the outcome.
  std::string changes;
  // Gives, for example, "orders/0: 500 -> 400; orders/1: - -> 40", with a dash where there is no
  // offset.
  for (const auto& row : pending.plan.rows) {
    if (!changes.empty()) changes += "; ";
    changes += row.topic + "/" + std::to_string(row.partition) + ": " +
               (row.now < 0 ? std::string("-") : std::to_string(row.now)) + " -> " +
               (row.remove ? std::string("-") : std::to_string(row.next));
  }
  std::string result;
  if (!outcome) {
    result = outcome.error();
  } else {
    // A successful outcome can still hold partitions the cluster refused, so they are counted
    // instead of reporting the whole as done.
    std::size_t refused = std::ranges::count_if(outcome->partitions, [](const auto& p) { return !p.error.empty(); });
    result = refused == 0 ? text::Say(text::Id::kAuditDone)
                          : text::Say(text::Id::kAuditRefusedPartitions, {std::to_string(refused)});
  }
  // Written for a failed apply too, with the error text as its result.
  log_.WriteLog(text::Say(text::Id::kAuditLine,
                          {pending.connection,
                           text::Say(pending.undo ? text::Id::kAuditUndoReset : text::Id::kAuditReset),
                           pending.plan.group, changes, result}));
  return outcome;
}

Result<std::vector<ResetSnapshot>> GroupResets::Snapshots(const std::string& connection,
                                                          const std::string& group) const {
  // The client itself is not used; asking for it is what refuses the connection.
  auto client = Writable(connection);
  if (!client) return Fail(client.error());
  auto all = ListSnapshots(dir_, group);
  // Snapshots of all connections share one folder and ListSnapshots filters by group alone, so a
  // group of the same name on another connection is dropped here.
  std::erase_if(all, [&](const auto& snapshot) { return snapshot.connection != connection; });
  return all;
}

}  // namespace zq::modules
