// A consumer group's detail (GetGroup) through the native functions, on a real broker.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/groups.hpp"
#include "modules/kafka.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using nlohmann::json;
using test::Unique;

using GroupTest = test::NativeTest;

// A topic of `partitions` partitions holding `messages` messages in each.
void MakeTopic(const std::string& topic, int partitions, int messages) {
  auto admin = kafka::Client::OpenAdmin({test::SingleBroker()}, {});
  ASSERT_TRUE(admin) << admin.error();
  ASSERT_TRUE((*admin)->CreateTopic(topic, partitions, 1));
  for (int p = 0; p < partitions; ++p) {
    ASSERT_EQ(test::Shell("seq 1 " + std::to_string(messages) + " | kcat -b " +
                          test::SingleBroker() + " -t " + topic + " -p " + std::to_string(p) +
                          " -P 2>&1"),
              0);
  }
}

// A handle of the given kind on the single broker, librdkafka's own, for what the program never
// does: committing chosen offsets from outside the group and deleting a group.
rd_kafka_t* RawHandle(rd_kafka_type_t type, const std::string& group = "") {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr, sizeof errstr);
  if (!group.empty()) rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rd_kafka_t* rk = rd_kafka_new(type, conf, errstr, sizeof errstr);
  EXPECT_NE(rk, nullptr) << errstr;
  return rk;
}

// Commits these offsets (partition -> offset) for the group without joining it.
void Commit(const std::string& group, const std::string& topic,
            const std::map<std::int32_t, std::int64_t>& offsets) {
  rd_kafka_t* rk = RawHandle(RD_KAFKA_CONSUMER, group);
  ASSERT_NE(rk, nullptr);
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(offsets.size());
  for (auto [partition, offset] : offsets) {
    rd_kafka_topic_partition_list_add(list, topic.c_str(), partition)->offset = offset;
  }
  auto err = rd_kafka_commit(rk, list, 0);
  EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_destroy(rk);
}

void DeleteGroup(const std::string& group) {
  rd_kafka_t* rk = RawHandle(RD_KAFKA_PRODUCER);
  ASSERT_NE(rk, nullptr);
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  rd_kafka_DeleteGroup_t* request = rd_kafka_DeleteGroup_new(group.c_str());
  rd_kafka_DeleteGroups(rk, &request, 1, nullptr, queue);
  rd_kafka_DeleteGroup_destroy(request);
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, 15000);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(rd_kafka_event_error(event), RD_KAFKA_RESP_ERR_NO_ERROR);
  std::size_t count = 0;
  const rd_kafka_group_result_t** results =
      rd_kafka_DeleteGroups_result_groups(rd_kafka_event_DeleteGroups_result(event), &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(rd_kafka_group_result_error(results[0]), nullptr);
  rd_kafka_event_destroy(event);
  rd_kafka_queue_destroy(queue);
  rd_kafka_destroy(rk);
}

// A JSON number, or nothing for null.
std::optional<std::int64_t> Number(const json& value) {
  return value.is_null() ? std::nullopt : std::optional(value.get<std::int64_t>());
}

// The lag of each partition: 0 when the group has read to the end, the messages left when it
// has not, none when it has no offset there, and below 0 when it committed past the end.
TEST_F(GroupTest, LagOfEachPartitionAndItsTopicsSum) {
  std::string id = OpenSingle();
  std::string topic = Unique("lagged");
  std::string group = Unique("lagging");
  ASSERT_NO_FATAL_FAILURE(MakeTopic(topic, 4, 10));
  Commit(group, topic, {{0, 10}, {1, 4}, {3, 15}});

  struct Case {
    std::int32_t partition;
    std::optional<std::int64_t> committed, end, lag;
  };
  const Case cases[] = {
      {0, 10, 10, 0},
      {1, 4, 10, 6},
      {2, std::nullopt, 10, std::nullopt},
      {3, 15, 10, -5},
  };
  auto detail = json::parse(Text("GetGroup", {id, group}));
  EXPECT_EQ(detail["Group"], group);
  EXPECT_EQ(detail["State"], "Empty");
  EXPECT_EQ(detail["Members"], json::array());
  ASSERT_EQ(detail["Partitions"].size(), std::size(cases)) << detail.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& row = detail["Partitions"][i];
    const Case& c = cases[i];
    EXPECT_EQ(row["Topic"], topic);
    EXPECT_EQ(row["Partition"], c.partition) << row.dump();
    EXPECT_EQ(Number(row["Committed"]), c.committed) << row.dump();
    EXPECT_EQ(Number(row["End"]), c.end) << row.dump();
    EXPECT_EQ(Number(row["Lag"]), c.lag) << row.dump();
    EXPECT_EQ(row["Owner"], "") << row.dump();
  }
  EXPECT_EQ(detail["Topics"], json::parse(R"([{"Topic": ")" + topic + R"(", "Lag": 1}])"));
}

// A group of several topics lists each topic's partitions after the other's, both summed.
TEST_F(GroupTest, EveryTopicOfTheGroupInNameOrderWithItsOwnSum) {
  std::string id = OpenSingle();
  std::string a = Unique("a-topic"), b = Unique("b-topic");
  std::string group = Unique("two-topics");
  ASSERT_NO_FATAL_FAILURE(MakeTopic(b, 2, 3));
  ASSERT_NO_FATAL_FAILURE(MakeTopic(a, 1, 5));
  Commit(group, b, {{0, 1}, {1, 3}});
  Commit(group, a, {{0, 2}});
  auto detail = json::parse(Text("GetGroup", {id, group}));
  std::vector<std::pair<std::string, int>> rows;
  for (const auto& row : detail["Partitions"]) rows.emplace_back(row["Topic"], row["Partition"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{{a, 0}, {b, 0}, {b, 1}}));
  EXPECT_EQ(detail["Topics"], json::parse(R"([{"Topic": ")" + a + R"(", "Lag": 3}, {"Topic": ")" +
                                          b + R"(", "Lag": 2}])"));
}

// A group that is gone, whether it never was or was deleted while shown: the error path with a
// text that says so, never an empty success.
TEST_F(GroupTest, AGroupThatIsGoneSaysSo) {
  std::string id = OpenSingle();
  std::string topic = Unique("deleted-group");
  std::string group = Unique("deleted");
  ASSERT_NO_FATAL_FAILURE(MakeTopic(topic, 1, 1));
  Commit(group, topic, {{0, 1}});
  ASSERT_EQ(json::parse(Text("GetGroup", {id, group}))["Partitions"].size(), 1u);
  DeleteGroup(group);
  for (const std::string& gone : {group, Unique("never")}) {
    EXPECT_EQ(Call("GetGroup", {id, gone}), Value(Undefined{})) << gone;
    EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kGroupGone)) << gone;
  }
}

TEST_F(GroupTest, WithoutAnOpenConnectionTheErrorPathAnswers) {
  EXPECT_EQ(Call("GetGroup", {"no-such-connection", "g"}), Value(Undefined{}));
  EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kNotConnected));
}

// A consumer in the group: the group is stable, the consumer is its one member, and it owns
// every partition.
TEST_F(GroupTest, AnActiveGroupShowsItsMemberAndWhatItOwns) {
  std::string id = OpenSingle();
  std::string topic = Unique("consumed");
  std::string group = Unique("active");
  ASSERT_NO_FATAL_FAILURE(MakeTopic(topic, 3, 2));
  auto consumer = kafka::Consumer::Open({test::SingleBroker()}, group, {topic}, {}, {});
  ASSERT_TRUE(consumer) << consumer.error();

  json detail;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto settled = [&] {
    auto value = Call("GetGroup", {id, group});
    auto* text = std::get_if<std::string>(&value);
    // Until the consumer has joined, the group may not exist yet.
    if (text == nullptr) {
      Errors();
      return false;
    }
    detail = json::parse(*text);
    if (detail["State"] != "Stable" || detail["Partitions"].size() != 3u) return false;
    for (const auto& row : detail["Partitions"]) {
      if (row["Owner"] == "") return false;
    }
    return true;
  };
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(detail["State"], "Stable") << detail.dump();
  ASSERT_EQ(detail["Members"].size(), 1u) << detail.dump();
  const auto& member = detail["Members"][0];
  EXPECT_EQ(member["ClientId"], "rdkafka");
  EXPECT_NE(member["Host"], "");
  EXPECT_NE(member["Id"], "");
  for (const auto& row : detail["Partitions"]) {
    EXPECT_EQ(row["Owner"], "rdkafka") << row.dump();
    // The consumer commits nothing: no offset, no lag, and the end still read.
    EXPECT_TRUE(row["Committed"].is_null()) << row.dump();
    EXPECT_TRUE(row["Lag"].is_null()) << row.dump();
    EXPECT_EQ(row["End"], 2) << row.dump();
  }
  EXPECT_TRUE((*consumer)->Close());
}

}  // namespace
}  // namespace zq
