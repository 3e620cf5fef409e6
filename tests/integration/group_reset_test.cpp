// Resets of a group's committed offsets on the real broker: every target and scope, the plan
// compared with what the cluster holds afterwards (read by a client of the test's own), the
// refusal while the group has members, also when one joins between the plan and the apply, the
// snapshot and an undo that puts back exactly what was there, a group deleted meanwhile.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "modules/group_reset.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using modules::ResetScope;
using modules::ResetTo;
using test::Unique;

constexpr int kPartitions = 3;
constexpr int kCount = 100;
// Message i of every partition is stamped kFirstStamp + i seconds.
constexpr std::int64_t kFirstStamp = 1'700'000'000'000;

rd_kafka_t* NewHandle(rd_kafka_type_t type, const std::string& group = {}) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr, sizeof errstr);
  if (!group.empty()) rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "client.id", "reset-test", errstr, sizeof errstr);
  // A member commits nothing of its own: the offsets are the test's.
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rd_kafka_t* rk = rd_kafka_new(type, conf, errstr, sizeof errstr);
  EXPECT_NE(rk, nullptr) << errstr;
  return rk;
}

class GroupResetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Its messages' stamps lie years back: kept whatever the broker's retention.
    topic_ = test::NewTopic("reset", kPartitions, {{"retention.ms", "-1"}});
    rd_kafka_t* rk = NewHandle(RD_KAFKA_PRODUCER);
    for (int p = 0; p < kPartitions; ++p) {
      for (int i = 0; i < kCount; ++i) {
        std::string value = "m" + std::to_string(i);
        ASSERT_EQ(rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic_.c_str()), RD_KAFKA_V_PARTITION(p),
                                    RD_KAFKA_V_VALUE(value.data(), value.size()),
                                    RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                                    RD_KAFKA_V_TIMESTAMP(kFirstStamp + i * 1000), RD_KAFKA_V_END),
                  RD_KAFKA_RESP_ERR_NO_ERROR);
      }
    }
    ASSERT_EQ(rd_kafka_flush(rk, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_destroy(rk);
  }

  void SetUp() override {
    auto client = kafka::Client::OpenAdmin({test::SingleBroker()}, {});
    ASSERT_TRUE(client) << client.error();
    client_ = *client;
  }

  // Commits offsets for the group as a consumer of another program would (-1: none).
  static void Commit(const std::string& group, const std::vector<std::int64_t>& offsets) {
    rd_kafka_t* rk = NewHandle(RD_KAFKA_CONSUMER, group);
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(kPartitions);
    for (int p = 0; p < kPartitions; ++p) {
      if (offsets[p] >= 0) rd_kafka_topic_partition_list_add(list, topic_.c_str(), p)->offset = offsets[p];
    }
    EXPECT_EQ(rd_kafka_commit(rk, list, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_topic_partition_list_destroy(list);
    rd_kafka_destroy(rk);
  }

  static std::vector<std::int64_t> Committed(const std::string& group) {
    return test::Committed(test::SingleBroker(), group, topic_, kPartitions);
  }



  static std::string topic_;
  std::shared_ptr<kafka::Client> client_;
  test::TempDir dir_;
};
std::string GroupResetTest::topic_;

TEST_F(GroupResetTest, ThePlanOfEveryTargetAndScopeIsWhatTheClusterHoldsAfter) {
  // The group starts at 10 in partition 0 and 50 in partition 1, and has no offset in 2.
  const std::vector<std::int64_t> start = {10, 50, -1};
  struct Case {
    const char* what;
    ResetScope scope;
    ResetTo to;
    std::vector<std::int64_t> after;  // -1: untouched, so as before
    std::vector<bool> clamped;
  };
  const std::string all;
  const std::vector<Case> cases = {
      {"oldest", {}, {ResetTo::Kind::kOldest}, {0, 0, 0}, {false, false, false}},
      {"newest", {}, {ResetTo::Kind::kNewest}, {100, 100, 100}, {false, false, false}},
      {"a time", {}, {ResetTo::Kind::kTime, kFirstStamp + 30'500}, {31, 31, 31}, {false, false, false}},
      {"a time after the last message", {}, {ResetTo::Kind::kTime, kFirstStamp + 1'000'000},
       {100, 100, 100}, {false, false, false}},
      {"an offset", {}, {ResetTo::Kind::kOffset, 42}, {42, 42, 42}, {false, false, false}},
      {"an offset past the newest", {}, {ResetTo::Kind::kOffset, 1000}, {100, 100, 100}, {true, true, true}},
      {"back by 20", {}, {ResetTo::Kind::kShift, -20}, {0, 30, 0}, {true, false, true}},
      {"on by 5", {}, {ResetTo::Kind::kShift, 5}, {15, 55, 5}, {false, false, false}},
      {"one topic", {topic_, {}}, {ResetTo::Kind::kNewest}, {100, 100, 100}, {false, false, false}},
      {"one partition", {topic_, {1}}, {ResetTo::Kind::kOffset, 7}, {-1, 7, -1}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string group = Unique("reset");
    Commit(group, start);
    auto plan = modules::PlanReset(*client_, group, c.scope, c.to);
    ASSERT_TRUE(plan) << plan.error();
    // The partitions the group has offsets for: without a topic named, its topics' partitions.
    std::map<std::int32_t, modules::ResetRow> rows;
    for (const auto& row : plan->rows) {
      EXPECT_EQ(row.topic, topic_);
      rows[row.partition] = row;
    }
    std::vector<std::int64_t> expected = start;
    for (int p = 0; p < kPartitions; ++p) {
      if (c.after[p] < 0) {
        EXPECT_FALSE(rows.contains(p)) << p;
        continue;
      }
      ASSERT_TRUE(rows.contains(p)) << p;
      EXPECT_EQ(rows[p].now, start[p]) << p;
      EXPECT_EQ(rows[p].next, c.after[p]) << p;
      EXPECT_EQ(rows[p].clamped, c.clamped[p]) << p;
      EXPECT_EQ(rows[p].LagAfter(), kCount - c.after[p]) << p;
      expected[p] = c.after[p];
    }
    // Nothing is written by the plan.
    EXPECT_EQ(Committed(group), start);
    auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
    ASSERT_TRUE(applied) << applied.error();
    for (const auto& outcome : applied->partitions) EXPECT_EQ(outcome.error, "") << outcome.partition;
    EXPECT_EQ(Committed(group), expected);
  }
}

TEST_F(GroupResetTest, AnUndoPutsBackExactlyWhatWasThereAndRemovesWhatWasNot) {
  const std::string group = Unique("undo");
  Commit(group, {10, 50, -1});
  auto plan = modules::PlanReset(*client_, group, {}, {ResetTo::Kind::kNewest});
  ASSERT_TRUE(plan) << plan.error();
  auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(Committed(group), (std::vector<std::int64_t>{100, 100, 100}));

  auto listed = modules::ListSnapshots(dir_.path(), group);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, applied->snapshot);
  EXPECT_EQ(listed[0].connection, "c1");
  EXPECT_EQ(listed[0].partitions, 3u);
  auto undo = modules::PlanUndo(*client_, applied->snapshot);
  ASSERT_TRUE(undo) << undo.error();
  ASSERT_EQ(undo->rows.size(), 3u);
  EXPECT_EQ(undo->rows[0].next, 10);
  EXPECT_EQ(undo->rows[1].next, 50);
  EXPECT_TRUE(undo->rows[2].remove);
  EXPECT_EQ(Committed(group), (std::vector<std::int64_t>{100, 100, 100})) << "the undo's plan wrote";
  ASSERT_TRUE(modules::ApplyReset(*client_, *undo, dir_.path(), "c1"));
  EXPECT_EQ(Committed(group), (std::vector<std::int64_t>{10, 50, -1}));
  // The undo kept a snapshot of its own, listed first.
  listed = modules::ListSnapshots(dir_.path(), group);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].path, applied->snapshot);
}

TEST_F(GroupResetTest, AGroupWithMembersIsRefusedAlsoWhenOneJoinsAfterThePlan) {
  const std::string group = Unique("busy");
  Commit(group, {1, 2, 3});
  auto plan = modules::PlanReset(*client_, group, {}, {ResetTo::Kind::kOldest});
  ASSERT_TRUE(plan) << plan.error();
  {
    test::GroupMember member(test::SingleBroker(), group, topic_, "reset-test");
    auto again = modules::PlanReset(*client_, group, {}, {ResetTo::Kind::kOldest});
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("reset-test@"), std::string::npos) << again.error();
    auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), again.error());
    EXPECT_TRUE(modules::ListSnapshots(dir_.path(), group).empty());
  }
  EXPECT_EQ(Committed(group), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(GroupResetTest, WrongTargetsAndAGroupDeletedMeanwhileAreRefused) {
  const std::string group = Unique("gone");
  Commit(group, {5, 5, 5});
  auto no_partition = modules::PlanReset(*client_, group, {topic_, {7}}, {ResetTo::Kind::kOldest});
  ASSERT_FALSE(no_partition);
  EXPECT_EQ(no_partition.error(), text::Say(text::Id::kSearchNoSuchPartition, {"7"}));
  auto no_offsets = modules::PlanReset(*client_, Unique("never"), {}, {ResetTo::Kind::kOldest});
  ASSERT_FALSE(no_offsets);
  EXPECT_NE(no_offsets.error().find("never"), std::string::npos);

  auto plan = modules::PlanReset(*client_, group, {}, {ResetTo::Kind::kOldest});
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(client_->DeleteGroup(group));
  auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), text::Say(text::Id::kResetGroupGone, {group}));
  EXPECT_EQ(Committed(group), (std::vector<std::int64_t>{-1, -1, -1}));
}

TEST_F(GroupResetTest, ASnapshotsNameStaysInItsFolderAndOtherFilesAreNoSnapshots) {
  const std::string group = "../" + Unique("odd") + "/x y";
  Commit(group, {3, -1, -1});
  auto plan = modules::PlanReset(*client_, group, {topic_, {0}}, {ResetTo::Kind::kOffset, 4});
  ASSERT_TRUE(plan) << plan.error();
  auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(std::filesystem::path(applied->snapshot).parent_path(),
            std::filesystem::path(dir_.path() + "resets"));
  ASSERT_EQ(modules::ListSnapshots(dir_.path(), group).size(), 1u);

  dir_.Write("resets/other.json", R"({"group": "g", "touched": [{"topic": 1}]})");
  dir_.Write("resets/broken.json", "{");
  EXPECT_EQ(modules::ListSnapshots(dir_.path(), "").size(), 1u);
  auto undo = modules::PlanUndo(*client_, dir_.path() + "resets/other.json");
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error(), text::Say(text::Id::kResetNotSnapshot, {dir_.path() + "resets/other.json"}));
}

// A broker of the test's own, killed between the plan and the apply: the apply fails with the
// cluster's trouble in its words, in bounded time, writes nothing, and leaves no snapshot that
// would claim a reset happened; once the broker is back, the same plan applies and undoes.
TEST_F(GroupResetTest, ABrokerKilledBeforeTheApplyLeavesTheOffsetsAndAllowsItAgainOnceBack) {
  test::OwnBroker broker(39793);
  const std::string& address = broker.address();
  ASSERT_FALSE(address.empty());
  const std::string topic = Unique("killed");
  const std::string group = Unique("killed");
  test::Produce(address, topic, std::vector<std::string>(20, "x"));
  auto client = kafka::Client::OpenAdmin({address}, {});
  ASSERT_TRUE(client) << client.error();
  const std::vector<kafka::CommittedOffset> start = {{topic, 0, 15}};
  // A new cluster answers "not coordinator" until its offsets topic is ready.
  for (int attempt = 0; attempt < 60; ++attempt) {
    auto committed = (*client)->CommitGroupOffsets(group, start);
    if (committed && committed->size() == 1 && (*committed)[0].error.empty()) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(test::Committed(address, group, topic, 1), (std::vector<std::int64_t>{15}));

  auto plan = modules::PlanReset(**client, group, {topic, {}}, {ResetTo::Kind::kOldest, 0});
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(broker.Run("kill"), 0);
  auto applied = modules::ApplyReset(**client, *plan, dir_.path(), "c1");
  ASSERT_FALSE(applied);
  EXPECT_FALSE(applied.error().empty());
  EXPECT_TRUE(modules::ListSnapshots(dir_.path(), group).empty());

  ASSERT_EQ(broker.Run("restart"), 0);
  EXPECT_EQ(test::Committed(address, group, topic, 1), (std::vector<std::int64_t>{15})) << "nothing written";
  // The client reconnects on its own: the user's next 确定 goes through (the first ones may
  // still time out while the coordinator loads the group's offsets).
  for (int attempt = 0; attempt < 6; ++attempt) {
    applied = modules::ApplyReset(**client, *plan, dir_.path(), "c1");
    if (applied) break;
    EXPECT_TRUE(modules::ListSnapshots(dir_.path(), group).empty()) << "a failed apply kept a snapshot";
  }
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(test::Committed(address, group, topic, 1), (std::vector<std::int64_t>{0}));
  auto undo = modules::PlanUndo(**client, applied->snapshot);
  ASSERT_TRUE(undo) << undo.error();
  ASSERT_TRUE(modules::ApplyReset(**client, *undo, dir_.path(), "c1"));
  EXPECT_EQ(test::Committed(address, group, topic, 1), (std::vector<std::int64_t>{15}));
}

// A topic deleted while its reset is previewed: the apply answers each of its partitions with
// the cluster's refusal (or fails as a whole), and never reports the reset as done.
TEST_F(GroupResetTest, ATopicDeletedWhileItsResetIsPreviewedIsNotReportedAsDone) {
  const std::string topic = test::NewTopic("reset-gone", 2);
  test::Produce(test::SingleBroker(), topic, std::vector<std::string>(10, "x"));
  const std::string group = Unique("gone");
  const std::vector<kafka::CommittedOffset> start = {{topic, 0, 1}, {topic, 1, 1}};
  auto committed = client_->CommitGroupOffsets(group, start);
  ASSERT_TRUE(committed) << committed.error();
  auto plan = modules::PlanReset(*client_, group, {topic, {}}, {ResetTo::Kind::kNewest, 0});
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(client_->DeleteTopic(topic));
  // The deletion reaches every part of the cluster before the apply.
  for (int i = 0; i < 100 && client_->Partitions(topic).has_value(); ++i) std::this_thread::sleep_for(100ms);
  auto applied = modules::ApplyReset(*client_, *plan, dir_.path(), "c1");
  if (applied) {
    ASSERT_EQ(applied->partitions.size(), 2u);
    for (const auto& partition : applied->partitions) EXPECT_FALSE(partition.error.empty()) << partition.partition;
  } else {
    EXPECT_FALSE(applied.error().empty());
  }
}

}  // namespace
}  // namespace zq
