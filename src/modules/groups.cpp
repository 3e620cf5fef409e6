/*
 * Builds a detailed view of one consumer group and turns it into JSON. GetGroup gathers committed
 * offsets, owners and topic metadata into one sorted map of rows, then reads the end offsets topic
 * by topic and works out the lags. ToJson only reshapes the finished result and asks nothing of
 * the cluster.
 */
#include "modules/groups.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

// Null keeps an unknown number apart from a real 0, such as a lag of 0.
nlohmann::json Number(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

Result<GroupDetail> GetGroup(const Connections& connections, const std::string& id,
                             const std::string& group) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  if (!record->Admin) return Fail(text::Say(text::Id::kUnsupportedByVersion));
  auto info = record->Admin->DescribeGroup(group);
  if (!info) {
    PrintDiagnostic("group信息读取失败:", info.error());
    return Fail(text::Say(text::Id::kGroupInfoFailed, {info.error()}));
  }
  if (!info->exists) return Fail(text::Say(text::Id::kGroupGone));

  // topic -> partition -> its row; std::map keeps both in order.
  std::map<std::string, std::map<std::int32_t, GroupPartitionRow>> topics;
  // Finds or creates the row, so offsets, assignments and metadata can arrive in any order and
  // fill different fields of the same one.
  auto row = [&](const std::string& topic, std::int32_t partition) -> GroupPartitionRow& {
    auto& slot = topics[topic][partition];
    slot.Topic = topic;
    slot.Partition = partition;
    return slot;
  };
  for (const auto& offset : info->committed) {
    row(offset.topic, offset.partition).Committed = offset.offset;
  }
  for (const auto& member : info->members) {
    for (const auto& owned : member.assignment) {
      row(owned.topic, owned.partition).Owner = member.client_id;
    }
  }
  // The partitions the group has neither committed on nor been given still belong to its topics.
  // A topic whose metadata cannot be read (deleted since) keeps the partitions known so far, and
  // its ends stay unknown rather than cost a lookup that could only wait for its timeout.
  std::set<std::string> unreadable;
  for (auto& [topic, partitions] : topics) {
    if (auto meta = record->Client->Partitions(topic)) {
      // Adds rows while the outer loop runs. The topic is already a key, so only its inner map
      // grows, and std::map insertions leave iterators valid.
      for (const auto& p : *meta) row(topic, p.id);
    } else {
      unreadable.insert(topic);
    }
  }

  // Moves the members out of info, so the owners have to be filled in before this point.
  GroupDetail detail{group, info->state, std::move(info->members), {}, {}};
  for (auto& [topic, partitions] : topics) {
    std::vector<std::int32_t> ids;
    ids.reserve(partitions.size());
    for (const auto& [partition, _] : partitions) ids.push_back(partition);
    // The -1 entries stand for unknown ends, and the vector keeps the length of ids so that the
    // loop below can index both alike.
    auto ends = unreadable.contains(topic) ? std::vector<std::int64_t>(ids.size(), -1)
                                           : record->Client->Offsets(topic, ids, kafka::kNewest);
    TopicLag total{topic, std::nullopt};
    std::size_t i = 0;
    for (auto& [partition, r] : partitions) {
      if (ends[i] >= 0) r.End = ends[i];
      // Partitions with an unknown side are left out of the sum: an end of 120 with 100 committed,
      // beside a partition with nothing committed, totals 20. With no known lag the total stays
      // empty.
      if (r.End && r.Committed) {
        r.Lag = *r.End - *r.Committed;
        total.Lag = total.Lag.value_or(0) + *r.Lag;
      }
      detail.Partitions.push_back(std::move(r));
      ++i;
    }
    detail.Topics.push_back(std::move(total));
  }
  return detail;
}

nlohmann::json ToJson(const GroupDetail& detail) {
  auto members = nlohmann::json::array();
  for (const auto& m : detail.Members) {
    members.push_back({{"Id", m.id}, {"ClientId", m.client_id}, {"Host", m.host}});
  }
  auto partitions = nlohmann::json::array();
  for (const auto& p : detail.Partitions) {
    partitions.push_back({{"Topic", p.Topic},
                          {"Partition", p.Partition},
                          {"Committed", Number(p.Committed)},
                          {"End", Number(p.End)},
                          {"Lag", Number(p.Lag)},
                          {"Owner", p.Owner}});
  }
  auto topics = nlohmann::json::array();
  for (const auto& t : detail.Topics) {
    topics.push_back({{"Topic", t.Topic}, {"Lag", Number(t.Lag)}});
  }
  return {{"Group", detail.Group},
          {"State", detail.State},
          {"Members", members},
          {"Partitions", partitions},
          {"Topics", topics}};
}

}  // namespace zq::modules
