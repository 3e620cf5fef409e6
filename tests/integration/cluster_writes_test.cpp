// The guarded writes to topics and groups through the native functions the pages call, on the
// real broker: each one's outcome read back by clients of the test's own (kcat for topics and
// offsets, a plain librdkafka consumer for a group's offsets and the group list, Kafka's own
// ConfigCommand for a topic's overrides), and each refusal leaving the cluster as it was.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "support/temp_dir.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Unique;

using test::PartitionCount;
using test::Watermark;

// Element p of the result belongs to partition p, so it compares directly with a list such as {4,
// 4, 4}. The -2 asks for the oldest offset still held; -1 would ask for the newest.
std::vector<std::int64_t> Oldest(const std::string& brokers, const std::string& topic, int count) {
  std::vector<std::int64_t> oldest;
  for (int p = 0; p < count; ++p) oldest.push_back(Watermark(brokers, topic, p, -2));
  return oldest;
}

// Each element reads "name=value", as in "retention.ms=3600000", and the set makes comparisons
// independent of the order in which the settings are reported.
std::set<std::string> Overrides(const std::string& topic) {
  return test::TopicOverrides(test::SingleBroker(), topic);
}

// The caller owns the handle and must end it with rd_kafka_destroy. Creating it joins no group:
// without a subscription it is only a client that can commit for the group or ask about it.
rd_kafka_t* NewConsumer(const std::string& group) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "client.id", "writes-test", errstr, sizeof errstr);
  // With automatic commits off, the only offsets the group gets from this client are those a test
  // commits itself.
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  // On success rd_kafka_new takes over conf, which is why nothing here destroys it.
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  EXPECT_NE(rk, nullptr) << errstr;
  return rk;
}

// Commits offsets for a group from outside it, as another application of the group would.
void Commit(const std::string& group, const std::string& topic,
            const std::vector<std::int64_t>& offsets) {
  // The place in `offsets` is the partition: {4, 7} commits 4 for partition 0 and 7 for partition
  // 1. The consumer never subscribes, so the group has offsets but no member afterwards, as the
  // deletions need.
  rd_kafka_t* rk = NewConsumer(group);
  // The 1 is only the expected size; the list grows as more partitions are added.
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  for (std::size_t p = 0; p < offsets.size(); ++p) {
    rd_kafka_topic_partition_list_add(list, topic.c_str(), static_cast<int>(p))->offset = offsets[p];
  }
  // The last argument 0 makes the commit wait for the broker's answer, so the offsets stand once
  // this helper returns.
  EXPECT_EQ(rd_kafka_commit(rk, list, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_destroy(rk);
}

// Whether the broker lists the group, asked by a client of the test's own.
bool Listed(const std::string& group) {
  // The lister has a group name of its own, so asking does not touch the group in question.
  rd_kafka_t* rk = NewConsumer(Unique("lister"));
  const rd_kafka_group_list* list = nullptr;
  bool found = false;
  // Waits at most 10 s. A failed request hands out no list to destroy, and the answer is then
  // false, the same as for a group that is not there.
  if (rd_kafka_list_groups(rk, group.c_str(), &list, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
    for (int i = 0; i < list->group_cnt; ++i) {
      // A broker can describe a group it does not hold as "Dead", so that state counts as not
      // listed.
      found = found || (list->groups[i].group == group && std::string(list->groups[i].state) != "Dead");
    }
    rd_kafka_group_list_destroy(list);
  }
  rd_kafka_destroy(rk);
  return found;
}


// Tests ask through Ask, which runs a native function as a page would, and then check the cluster
// with separate clients, so a wrong answer cannot vouch for itself.
class ClusterWritesTest : public test::NativeTest {
 protected:
  // The answer of a native function as JSON; null when it failed (its text is in Errors()).
  json Ask(const char* function, const json& request) {
    // The request travels as one JSON text. A result that is not a string becomes null, which
    // stays distinct from the empty object that several functions give on success.
    Value value = Call(function, {request.dump()});
    auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? json::parse(*text) : json(nullptr);
  }

  // A topic with `count` messages in each partition.
  std::string FullTopic(int partitions, int count) {
    // The topic is new, so each partition holds offsets 0 to count - 1: with a count of 10 the
    // oldest is 0 and the newest, the next to be written, is 10.
    std::string topic = test::NewTopic("writes", partitions);
    for (int p = 0; p < partitions; ++p) {
      ProduceTo(test::SingleBroker(), topic, p, count);
    }
    return topic;
  }

  // Takes the broker address so that a test with its own broker can use it too. It returns void
  // because ASSERT_EQ needs that; a failure leaves this helper but does not stop the calling test.
  static void ProduceTo(const std::string& brokers, const std::string& topic, int partition,
                        int count) {
    // seq prints one number per line and kcat sends each line as a message, so `count` lines make
    // `count` messages in the given partition.
    ASSERT_EQ(test::Shell("seq 1 " + std::to_string(count) + " | kcat -b " + brokers + " -t " +
                          topic + " -p " + std::to_string(partition) + " -P 2>&1"),
              0);
  }

  std::string Log() { return dir.Read("cache/log.txt"); }
};

TEST_F(ClusterWritesTest, DeletingAGroupsOffsetsOfATopicThenTheGroupLeavesTheRestAsItWas) {
  const std::string id = OpenSingle();
  const std::string first = FullTopic(2, 10);
  const std::string second = FullTopic(1, 10);
  const std::string group = Unique("group");
  // Offsets on two topics let the test tell the removal of one topic's offsets from the removal of
  // the group.
  Commit(group, first, {4, 7});
  Commit(group, second, {9});

  json deleted = Ask("GroupDeleteOffsets", {{"connection", id}, {"group", group}, {"topic", first}});
  ASSERT_FALSE(deleted.is_null()) << Errors();
  EXPECT_EQ(deleted, json::parse(R"({"partitions":[{"topic":")" + first +
                                 R"(","partition":0,"error":""},{"topic":")" + first +
                                 R"(","partition":1,"error":""}]})"));
  // -1 stands for a partition without a committed offset.
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, first, 2), (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, second, 1), std::vector<std::int64_t>{9});
  // The log keeps the values that were removed, here 4 and 7, with "-" for nothing after them.
  EXPECT_NE(Log().find(first + "/0: 4 -> -; " + first + "/1: 7 -> -"), std::string::npos) << Log();
  // Nothing of that topic is left to delete.
  EXPECT_TRUE(Ask("GroupDeleteOffsets", {{"connection", id}, {"group", group}, {"topic", first}}).is_null());
  EXPECT_EQ(Errors(), text::Say(text::Id::kWritesGroupHasNoTopicOffsets, {group, first}));

  // The offset on the second topic still keeps the group in being. Without this check, the group's
  // absence after GroupDelete would prove nothing.
  ASSERT_TRUE(Listed(group));
  EXPECT_EQ(Ask("GroupDelete", {{"connection", id}, {"group", group}}), json::object()) << Errors();
  EXPECT_FALSE(Listed(group));
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, second, 1), std::vector<std::int64_t>{-1});
  EXPECT_NE(Log().find(second + "/0: 9 -> -"), std::string::npos) << Log();
}

TEST_F(ClusterWritesTest, AGroupWithAMemberIsRefusedNamingItAndKeepsItsOffsets) {
  const std::string id = OpenSingle();
  const std::string topic = FullTopic(1, 10);
  const std::string group = Unique("busy");
  Commit(group, topic, {5});
  // The member stays in the group until the end of the test, so both refusals meet a group in use.
  // Its client id is what the message must show before the "@".
  test::GroupMember member(test::SingleBroker(), group, topic, "writes-test");
  struct Case {
    const char* function;
    json request;
  };
  const Case cases[] = {
      {"GroupDeleteOffsets", {{"connection", id}, {"group", group}, {"topic", topic}}},
      {"GroupDelete", {{"connection", id}, {"group", group}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_TRUE(Ask(c.function, c.request).is_null());
    const std::string shown = Errors();
    EXPECT_NE(shown.find(group), std::string::npos) << shown;
    EXPECT_NE(shown.find("writes-test@"), std::string::npos) << shown;
    // Checked after each function, so a refusal that had already removed something is pinned on
    // the one that did it.
    EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 1), std::vector<std::int64_t>{5});
    EXPECT_TRUE(Listed(group));
  }
}

TEST_F(ClusterWritesTest, ATopicIsDeletedOnlyWhenItsNameIsTypedAgainAndNeverTheClustersOwn) {
  const std::string id = OpenSingle();
  const std::string topic = FullTopic(2, 3);
  // __consumer_offsets is there once any group has committed.
  Commit(Unique("any"), topic, {1});
  struct Case {
    const char* what;
    std::string topic;
    std::string confirm;
    std::string shown;
  };
  const Case cases[] = {
      {"nothing typed", topic, "", text::Say(text::Id::kWritesConfirmMismatch, {topic})},
      {"another name", topic, topic + "x", text::Say(text::Id::kWritesConfirmMismatch, {topic})},
      {"spaces around it", topic, " " + topic, text::Say(text::Id::kWritesConfirmMismatch, {topic})},
      {"the group offsets topic", "__consumer_offsets", "__consumer_offsets",
       text::Say(text::Id::kWritesInternalTopic, {"__consumer_offsets"})},
  };
  // Taken before the attempts for comparison after them. It must be above 0, or the refusal could
  // be that of a topic that does not exist.
  const int offsets_partitions = PartitionCount(test::SingleBroker(), "__consumer_offsets");
  ASSERT_GT(offsets_partitions, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Ask("TopicDelete", {{"connection", id}, {"topic", c.topic}, {"confirm", c.confirm}}).is_null());
    EXPECT_EQ(Errors(), c.shown);
  }
  EXPECT_EQ(PartitionCount(test::SingleBroker(), topic), 2);
  EXPECT_EQ(PartitionCount(test::SingleBroker(), "__consumer_offsets"), offsets_partitions);

  EXPECT_EQ(Ask("TopicDelete", {{"connection", id}, {"topic", topic}, {"confirm", topic}}), json::object())
      << Errors();
  // The deletion may take a while to show in the cluster's metadata, so the count is asked up to
  // 100 times, 100 ms apart, until it is 0.
  int left = 2;
  for (int i = 0; i < 100 && left != 0; ++i) {
    left = PartitionCount(test::SingleBroker(), topic);
    if (left != 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, 0) << "the topic is still listed";
  EXPECT_NE(Log().find(topic), std::string::npos);
}

TEST_F(ClusterWritesTest, PartitionsAreAddedOnlyBeyondTodaysCount) {
  const std::string id = OpenSingle();
  const std::string topic = test::NewTopic("grow", 3);
  const std::string shown = text::Say(text::Id::kWritesCountNotLarger, {topic, "3"});
  // Equal, smaller, zero, negative, fractional, text and null counts all get the same message,
  // which names today's count of 3.
  for (const json& count : {json(3), json(2), json(0), json(-4), json(4.5), json("x"), json(nullptr)}) {
    SCOPED_TRACE(count.dump());
    EXPECT_TRUE(Ask("TopicAddPartitions", {{"connection", id}, {"topic", topic}, {"count", count}}).is_null());
    EXPECT_EQ(Errors(), shown);
  }
  EXPECT_EQ(PartitionCount(test::SingleBroker(), topic), 3);
  // The count is the total wanted, not the number to add: 5 on a topic of 3 adds two partitions.
  EXPECT_EQ(Ask("TopicAddPartitions", {{"connection", id}, {"topic", topic}, {"count", 5}}),
            json::parse(R"({"before":3,"after":5})"))
      << Errors();
  EXPECT_EQ(PartitionCount(test::SingleBroker(), topic), 5);
  EXPECT_NE(Log().find(topic + "，3 -> 5"), std::string::npos) << Log();
}

TEST_F(ClusterWritesTest, AnEmptyingRemovesWhatItsPreviewShowedOnce) {
  const std::string id = OpenSingle();
  struct Case {
    const char* what;
    json partition;  // null: not given
    json offset;
    // Per partition of three, each holding 10 messages: where the oldest is after.
    std::vector<std::int64_t> to;
    // True where the offset asked for lay outside the partition and was moved to its nearest end:
    // 1000 becomes 10, and -5 becomes 0.
    std::vector<bool> clamped;
  };
  const Case cases[] = {
      {"every partition, all of it", nullptr, nullptr, {10, 10, 10}, {false, false, false}},
      {"every partition as -1, up to 4", -1, 4, {4, 4, 4}, {false, false, false}},
      {"one partition up to 6", 1, 6, {0, 6, 0}, {false, false, false}},
      {"one partition beyond its newest", 2, 1000, {0, 0, 10}, {false, false, true}},
      {"one partition before its oldest", 0, -5, {0, 0, 0}, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string topic = FullTopic(3, 10);
    // The name "e1" ties the later apply to this preview. Each case uses it again, after the case
    // before has used up its plan.
    json request = {{"request", "e1"}, {"connection", id}, {"topic", topic}};
    // A null in the table leaves the member out of the request altogether, so the first case tests
    // absent members rather than null ones.
    if (!c.partition.is_null()) request["partition"] = c.partition;
    if (!c.offset.is_null()) request["offset"] = c.offset;
    json plan = Ask("TopicEmptyPreview", request);
    ASSERT_FALSE(plan.is_null()) << Errors();
    EXPECT_EQ(plan["request"], "e1");
    EXPECT_EQ(plan["topic"], topic);
    std::int64_t total = 0;
    std::set<int> planned;
    for (const auto& row : plan["rows"]) {
      const int p = row["partition"];
      planned.insert(p);
      EXPECT_EQ(row["oldest"], 0) << p;
      EXPECT_EQ(row["newest"], 10) << p;
      EXPECT_EQ(row["to"], c.to[p]) << p;
      // The number removed is the new oldest offset minus the old one; as the old one is 0 here,
      // it equals `to`.
      EXPECT_EQ(row["removes"], c.to[p]) << p;
      EXPECT_EQ(row["clamped"], c.clamped[p]) << p;
      total += c.to[p];
    }
    EXPECT_EQ(plan["total"], total);
    // Without a partition, or with -1, all three are planned; otherwise only the one named.
    EXPECT_EQ(planned.size(), c.partition.is_null() || c.partition == -1 ? 3u : 1u);
    // The preview wrote nothing.
    EXPECT_EQ(Oldest(test::SingleBroker(), topic, 3), (std::vector<std::int64_t>{0, 0, 0}));

    // The apply gets only the request's name, so topic and offsets come from the plan the preview
    // left behind.
    json applied = Ask("TopicEmptyApply", {{"request", "e1"}});
    ASSERT_FALSE(applied.is_null()) << Errors();
    ASSERT_EQ(applied["partitions"].size(), planned.size()) << applied;
    for (const auto& outcome : applied["partitions"]) {
      EXPECT_EQ(outcome["error"], "") << outcome;
      EXPECT_EQ(outcome["low"], c.to[outcome["partition"].get<int>()]) << outcome;
    }
    // Partitions outside the plan have 0 in `to`, so this also shows that they kept their records.
    EXPECT_EQ(Oldest(test::SingleBroker(), topic, 3), c.to);
    // Once.
    EXPECT_TRUE(Ask("TopicEmptyApply", {{"request", "e1"}}).is_null());
    EXPECT_EQ(Errors(), text::Say(text::Id::kWritesNothingToEmpty));
  }
  // This line comes from the first case, the only one that moves partition 0 from 0 to 10.
  EXPECT_NE(Log().find("/0: 0 -> 10; "), std::string::npos) << Log();
}

TEST_F(ClusterWritesTest, ATopicDeletedBetweenThePreviewAndTheApplyIsToldPerPartition) {
  const std::string id = OpenSingle();
  const std::string topic = FullTopic(2, 5);
  ASSERT_FALSE(Ask("TopicEmptyPreview", {{"request", "e2"}, {"connection", id}, {"topic", topic}}).is_null())
      << Errors();
  ASSERT_EQ(Ask("TopicDelete", {{"connection", id}, {"topic", topic}, {"confirm", topic}}), json::object())
      << Errors();
  // The plan outlives its topic, so the apply still answers, with an error and an unknown oldest
  // offset (-1) for each planned partition.
  json applied = Ask("TopicEmptyApply", {{"request", "e2"}});
  ASSERT_FALSE(applied.is_null()) << Errors();
  ASSERT_EQ(applied["partitions"].size(), 2u) << applied;
  for (const auto& outcome : applied["partitions"]) {
    EXPECT_NE(outcome["error"], "") << outcome;
    EXPECT_EQ(outcome["low"], -1) << outcome;
  }
  EXPECT_EQ(PartitionCount(test::SingleBroker(), topic), 0) << "the apply made the topic again";
}

TEST_F(ClusterWritesTest, ASettingIsCheckedThenChangedAloneAndTheClustersRefusalIsShown) {
  const std::string id = OpenSingle();
  const std::string topic = Unique("settings");
  {
    auto admin = kafka::Client::OpenAdmin({test::SingleBroker()}, {});
    ASSERT_TRUE(admin) << admin.error();
    // Two overrides are set so that a change to one which dropped the other would show.
    ASSERT_TRUE((*admin)->CreateTopic(topic, 1, 1, {{"retention.ms", "3600000"}, {"max.message.bytes", "200000"}}));
  }
  const std::set<std::string> before = {"max.message.bytes=200000", "retention.ms=3600000"};
  ASSERT_EQ(Overrides(topic), before);

  struct Refused {
    const char* what;
    const char* name;
    const char* value;
    const char* words;  // of the cluster's message
  };
  const Refused refusals[] = {
      {"an unknown name", "no.such.setting", "1", "no.such.setting"},
      {"a value that is no number", "retention.ms", "soon", "soon"},
      {"a value of no such choice", "cleanup.policy", "sometimes", "sometimes"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // The check and the apply must both refuse, and the message must carry the cluster's own words
    // about the bad name or value.
    for (const char* function : {"TopicSettingCheck", "TopicSettingApply"}) {
      EXPECT_TRUE(Ask(function, {{"connection", id}, {"topic", topic}, {"name", r.name}, {"value", r.value}})
                      .is_null())
          << function;
      const std::string shown = Errors();
      EXPECT_NE(shown.find(r.words), std::string::npos) << function << ": " << shown;
    }
  }
  EXPECT_EQ(Overrides(topic), before);

  EXPECT_EQ(Ask("TopicSettingCheck", {{"connection", id}, {"topic", topic}, {"name", "retention.ms"}, {"value", "7200000"}}),
            json::object())
      << Errors();
  EXPECT_EQ(Overrides(topic), before) << "the check changed the setting";
  json changed = Ask("TopicSettingApply",
                     {{"connection", id}, {"topic", topic}, {"name", "retention.ms"}, {"value", "7200000"}});
  EXPECT_EQ(changed, json::parse(R"({"before":"3600000","after":"7200000"})")) << Errors();
  // Only retention.ms has changed; max.message.bytes keeps its override.
  EXPECT_EQ(Overrides(topic), (std::set<std::string>{"max.message.bytes=200000", "retention.ms=7200000"}));
  EXPECT_NE(Log().find("retention.ms: 3600000 -> 7200000"), std::string::npos) << Log();
  // A setting the topic had no override of: its value came from the cluster before.
  changed = Ask("TopicSettingApply", {{"connection", id}, {"topic", topic}, {"name", "segment.ms"}, {"value", "86400000"}});
  EXPECT_EQ(changed["after"], "86400000") << Errors();
  EXPECT_EQ(Overrides(topic), (std::set<std::string>{"max.message.bytes=200000", "retention.ms=7200000",
                                                     "segment.ms=86400000"}));
}

// A broker of the test's own, frozen and then crashed and started again while an emptying is
// applied: the answer comes, and what it says of each partition is what the broker holds after.
TEST_F(ClusterWritesTest, ABrokerStoppedDuringAnApplyGivesAnAnswerThatSaysWhatStood) {
  test::OwnBroker broker(39893);
  const std::string& address = broker.address();
  ASSERT_FALSE(address.empty());
  const std::string topic = Unique("stopped");
  for (int p = 0; p < 1; ++p) ProduceTo(address, topic, p, 20);
  ASSERT_EQ(Watermark(address, topic, 0, -1), 20);
  std::string id = Save(Unique("stopped"), address);
  ASSERT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  // Of offsets 0 to 19 the plan removes 0 to 11, which would leave 12 as the oldest. The preview
  // needs a broker that answers, so it comes before the freeze.
  json plan = Ask("TopicEmptyPreview", {{"request", "e3"}, {"connection", id}, {"topic", topic}, {"offset", 12}});
  ASSERT_FALSE(plan.is_null()) << Errors();

  // SIGSTOP freezes the process without closing its connections, so a request sent now gets no
  // answer rather than a refusal.
  test::Shell("kill -STOP " + broker.Pid());
  // Ask blocks this thread, so the restart runs on another. The 500 ms let the apply start while
  // the broker is still frozen.
  std::thread restart([&] {
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(broker.Run("restart"), 0);
  });
  json applied = Ask("TopicEmptyApply", {{"request", "e3"}});
  // Joined before the next ASSERT: one that failed would leave the test, and destroying a thread
  // not yet joined ends the process.
  restart.join();
  ASSERT_FALSE(applied.is_null()) << Errors();
  ASSERT_EQ(applied["partitions"].size(), 1u) << applied;
  const json& outcome = applied["partitions"][0];
  // Read from the restarted broker itself, to hold the apply's answer against what is really
  // there.
  const std::int64_t held = Watermark(address, topic, 0, -2);
  // Done: the records before 12 are gone. Failed: the request died with the frozen broker, so
  // nothing went, and the oldest offset is told as it stood, or as unknown (-1) where the broker
  // was still starting when it was read again.
  if (outcome["error"] == "") {
    EXPECT_EQ(outcome["low"], 12) << outcome;
    EXPECT_EQ(held, 12);
  } else {
    EXPECT_TRUE(outcome["low"] == -1 || outcome["low"] == 0) << outcome;
    EXPECT_EQ(held, 0);
  }
  // Expected whichever way the apply ended, so the line tells the planned move, not proof that it
  // was made.
  EXPECT_NE(Log().find(topic + "/0: 0 -> 12"), std::string::npos) << Log();
}

}  // namespace
}  // namespace zq
