#include "modules/browse.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "modules/connect.hpp"
#include "utils/json.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

Result<ClientStruct> Open(const Connections& connections, const std::string& id) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  return *record;
}

// A topic is ready to open once the brokers the client asks know it, every partition has a
// leader and the leaders answer for their offsets. On a cluster of several brokers the leaders
// are chosen a moment after the controller reports the topic made.
bool ReadyToOpen(kafka::Client& client, const std::string& name) {
  auto partitions = client.Partitions(name);
  if (!partitions || partitions->empty()) return false;
  std::vector<std::int32_t> ids;
  for (const auto& p : *partitions) {
    if (p.leader.empty()) return false;
    ids.push_back(p.id);
  }
  return std::ranges::none_of(client.Offsets(name, ids, kafka::kNewest),
                              [](std::int64_t offset) { return offset < 0; });
}

}  // namespace

Result<std::string> GetTopics(const Connections& connections, const std::string& id) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  auto topics = record->Client->Topics();
  if (!topics) {
    PrintDiagnostic(topics.error());
    return Fail(topics.error());
  }
  std::sort(topics->begin(), topics->end());
  return ToJsonText(nlohmann::json(*topics));
}

Result<std::string> GetBrokers(const Connections& connections, const std::string& id) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  auto rows = nlohmann::json::array();
  // The broker list is what the client knows; a failed refresh leaves it empty.
  if (auto brokers = record->Client->Brokers()) {
    for (const auto& broker : *brokers) {
      rows.push_back({{"Addr", broker.addr}, {"Id", std::to_string(broker.id)}});
    }
  }
  return ToJsonText(rows);
}

Result<std::string> GetGroups(const Connections& connections, const std::string& id) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  if (!record->Admin) return std::string("null");
  auto groups = record->Admin->ListGroups();
  return ToJsonText(groups ? nlohmann::json(*groups) : nlohmann::json::array());
}

Result<std::vector<PartitionRow>> GetPartition(const Connections& connections, const std::string& id, const std::string& topic) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  auto partitions = record->Client->Partitions(topic);
  if (!partitions) return Fail(partitions.error());
  std::vector<std::int32_t> ids;
  for (const auto& p : *partitions) ids.push_back(p.id);
  auto newest = record->Client->Offsets(topic, ids, kafka::kNewest);
  auto oldest = record->Client->Offsets(topic, ids, kafka::kOldest);
  std::vector<PartitionRow> rows;
  rows.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& p = (*partitions)[i];
    // An offset that could not be read is -1; the size is then unknown too, not a difference.
    std::int64_t size = newest[i] < 0 || oldest[i] < 0 ? -1 : newest[i] - oldest[i];
    rows.push_back({size, p.id, p.leader, newest[i], oldest[i], p.replicas});
  }
  return rows;
}

nlohmann::json ToJson(const std::vector<PartitionRow>& rows) {
  auto json = nlohmann::json::array();
  for (const auto& row : rows) {
    json.push_back({{"DataSize", row.DataSize},
                    {"Id", row.Id},
                    {"Leader", row.Leader},
                    {"OffsetNewest", row.OffsetNewest},
                    {"OffsetOldest", row.OffsetOldest},
                    {"Replicas", row.Replicas.empty() ? nlohmann::json(nullptr)
                                                      : nlohmann::json(row.Replicas)}});
  }
  return json;
}

Result<std::string> GetTopicConfig(const Connections& connections, const std::string& id,
                                   const std::string& topic) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  // Versions below 0.11 cannot describe settings; they open no admin either.
  if (!record->Admin) return Fail(text::Say(text::Id::kUnsupportedByVersion));
  auto settings = record->Admin->TopicSettings(topic);
  if (!settings) {
    PrintDiagnostic(settings.error());
    return Fail(settings.error());
  }
  std::ranges::sort(*settings, {}, &kafka::TopicSetting::name);
  auto rows = nlohmann::json::array();
  for (const auto& setting : *settings) {
    rows.push_back({{"Name", setting.name},
                    {"Value", setting.value ? nlohmann::json(*setting.value)
                                            : nlohmann::json(nullptr)},
                    {"Source", setting.source},
                    {"Default", setting.is_default},
                    {"Sensitive", setting.is_sensitive},
                    {"ReadOnly", setting.is_read_only}});
  }
  return ToJsonText(rows);
}

Status CreateTopic(const Connections& connections, const std::string& id, const std::string& name) {
  auto record = Open(connections, id);
  if (!record) return Fail(record.error());
  if (auto writable = RequireWritable(*record); !writable) return Fail(writable.error());
  if (!record->Admin) return Fail(text::Say(text::Id::kUnsupportedByVersion));
  auto brokers = record->Client->Brokers();
  int count = brokers ? static_cast<int>(brokers->size()) : 0;
  auto created = record->Admin->CreateTopic(name, count, count);
  if (!created) {
    PrintDiagnostic(created.error());
    return created;
  }
  // The controller has the topic; answer once it can be opened, so the page can open the topic
  // it has just listed.
  auto deadline = std::chrono::steady_clock::now() + kafka::kMetadataTimeout;
  while (!ReadyToOpen(*record->Client, name) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return created;
}

}  // namespace zq::modules
