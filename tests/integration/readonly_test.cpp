// Read-only connections through the native functions, on the real broker: every write to the
// cluster is refused with one text and nothing reaches the broker; the viewer shows the rows a
// writable connection shows, and neither it nor the test consumer moves a group's offsets or
// joins the group.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "modules/connect.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PageCall;
using test::Unique;

// (partition, offset, value) of a viewer row.
using Row = std::tuple<std::int32_t, std::int64_t, std::string>;

class ReadOnlyTest : public test::NativeTest {
 protected:
  void TearDown() override {
    program.viewer.StopViewer();
    program.consumer.StopConsumer();
    NativeTest::TearDown();
  }

  // A saved and opened connection to the single-node broker, read-only or not.
  std::string OpenConnection(bool read_only) {
    json form = {{"name", Unique(read_only ? "readonly" : "writable")},
                 {"addr", test::SingleBroker()},
                 {"version", ""},
                 {"label", "生产环境"},
                 {"readOnly", read_only ? "1" : "0"}};
    std::string id = Text("CreateConnect", {"", form.dump()});
    EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
    forms_[id] = form;
    return id;
  }

  // Saves the open connection's dialog again with the switch set as given, as the user does.
  void Edit(const std::string& id, bool read_only) {
    json form = forms_.at(id);
    form["readOnly"] = read_only ? "1" : "0";
    EXPECT_EQ(Text("CreateConnect", {id, form.dump()}), id) << Errors();
  }

  // A topic whose offsets can be read before this returns, made through a client of the test's
  // own (the read-only connection may make none).
  std::string Topic(int partitions) { return test::NewTopic("readonly", partitions); }

  void ProduceTo(const std::string& topic, int partition, const std::vector<std::string>& values) {
    test::TempDir files;
    std::string content;
    for (const auto& v : values) content += v + "\n";
    files.Write("lines.txt", content);
    ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic + " -p " +
                          std::to_string(partition) + " -P -l " + (files / "lines.txt") + " 2>&1"),
              0);
  }

  // The end offsets of a topic's partitions as kcat -Q reads them (-1: the newest).
  std::vector<std::int64_t> EndOffsets(const std::string& topic, int partitions) {
    std::vector<std::int64_t> ends;
    for (int p = 0; p < partitions; ++p) {
      std::string out;
      test::Shell("kcat -b " + test::SingleBroker() + " -Q -t " + topic + ":" +
                      std::to_string(p) + ":-1 2>/dev/null",
                  &out);
      // "<topic> [<p>] offset <n>"
      auto at = out.rfind("offset ");
      ends.push_back(at == std::string::npos ? -2 : std::stoll(out.substr(at + 7)));
    }
    return ends;
  }

  // The topics the broker lists, through kcat.
  std::string TopicList() {
    std::string out;
    test::Shell("kcat -b " + test::SingleBroker() + " -L 2>/dev/null", &out);
    return out;
  }

  // The groups the broker knows, as the native GetGroups lists them.
  std::set<std::string> Groups(const std::string& id) {
    auto names = json::parse(Text("GetGroups", {id}));
    return {names.begin(), names.end()};
  }

  // Commits offsets for a group from outside it, as another application of the group would.
  static void Commit(const std::string& group, const std::string& topic,
                     const std::vector<std::int64_t>& offsets) {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr,
                      sizeof errstr);
    rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
    rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
    ASSERT_NE(rk, nullptr) << errstr;
    rd_kafka_topic_partition_list_t* list =
        rd_kafka_topic_partition_list_new(static_cast<int>(offsets.size()));
    for (std::size_t p = 0; p < offsets.size(); ++p) {
      rd_kafka_topic_partition_list_add(list, topic.c_str(), static_cast<int>(p))->offset =
          offsets[p];
    }
    EXPECT_EQ(rd_kafka_commit(rk, list, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_topic_partition_list_destroy(list);
    rd_kafka_destroy(rk);
  }

  // The rows of one viewer run, until it closes.
  std::vector<Row> ViewerRows(const std::string& id, const std::string& topic,
                              const std::string& group) {
    engine.TakeCalls();
    EXPECT_EQ(Call("OpenViewer", {id, topic, group, ""}), Value(1)) << Errors();
    std::vector<Row> rows;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (bool closed = false; !closed && std::chrono::steady_clock::now() < deadline;) {
      engine.RunPending();
      for (auto& call : engine.TakeCalls()) {
        if (call.name == "CB_closeViewer") closed = true;
        if (call.name != "CB_loadViewerData") continue;
        auto row = json::parse(std::get<std::string>(call.args[0]));
        rows.emplace_back(row["Partition"].get<std::int32_t>(), row["Offset"].get<std::int64_t>(),
                          row["Value"].get<std::string>());
      }
      if (!closed) std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 300 && program.viewer.ViewerIsRunning(); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs the test consumer in `group` until it has shown a message written after its start, then
  // stops it and lets its consumer go (when a member would commit what it read).
  void ConsumeAProbe(const std::string& id, const std::string& topic, const std::string& group) {
    engine.TakeCalls();
    EXPECT_EQ(Call("OpenConsumer", {id, topic, group}), Value(1)) << Errors();
    std::string seen;
    for (int i = 0; i < 40 && seen != "probe"; ++i) {
      ProduceTo(topic, 0, {"probe"});
      seen = NextConsumed(500ms);
      EXPECT_TRUE(seen == "probe" || seen == "<none>") << seen;
    }
    EXPECT_EQ(seen, "probe");
    EXPECT_EQ(Call("CloseConsumer", {}), Value(1));
    ASSERT_TRUE(engine.WaitFor("CB_closeConsumer", 5s));
    EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{})) << Errors();
  }

  // Every write the tools can make, refused on the connection with the same text through the
  // path each tool reports by; afterwards the broker holds not one message more and no new topic.
  void ExpectEveryWriteRefused(const std::string& id) {
    std::string topic = Topic(2);
    ProduceTo(topic, 0, {"a", "b", "c"});
    const auto ends = EndOffsets(topic, 2);
    ASSERT_EQ(ends, (std::vector<std::int64_t>{3, 0}));
    std::string new_topic = Unique("never");
    dir.Write("lines.txt", "f1\nf2\nf3\n");
    // A group that read partition 0 to its end, through another client.
    const std::string group = Unique("kept");
    ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -G " + group +
                          " -X auto.offset.reset=earliest -c 3 -e " + topic + " >/dev/null 2>&1"),
              0);
    const auto committed = test::Committed(test::SingleBroker(), group, topic, 2);
    ASSERT_EQ(committed, (std::vector<std::int64_t>{3, -1}));
    const std::string reset =
        json{{"request", "r1"}, {"connection", id}, {"group", group}, {"to", {{"kind", "oldest"}}}}.dump();
    // The state the other writes would change, read before them.
    const std::string broker = test::SingleBroker();
    const std::int64_t oldest = test::Watermark(broker, topic, 0, -2);
    const auto overrides = test::TopicOverrides(broker, topic);
    auto request = [&](json fields) {
      fields["connection"] = id;
      return std::vector<std::string>{fields.dump()};
    };

    struct WriteCase {
      const char* what;
      const char* function;
      std::vector<std::string> args;
      Value answer;
      const char* shown_through;  // the page call that shows the refusal
      std::string shown;
    };
    const std::string refused = zq::text::Say(zq::text::Id::kReadOnlyRefused);
    const WriteCase cases[] = {
        {"test producer", "OpenProducer", {id, topic, "k", "v"}, Undefined{}, "errorBox",
         "生产失败，" + refused},
        {"test producer with headers", "OpenProducerWithHeaders", {id, topic, "k", "v", "h=1"},
         Undefined{}, "errorBox", "生产失败，" + refused},
        {"batch text", "WriteText", {id, topic, "t1\r\nt2"}, std::int32_t{1}, "error",
         "批量写入失败，2行数据未写入:" + refused},
        {"batch file", "WriteFile", {id, topic, dir.path() + "lines.txt"}, Undefined{}, "error",
         "批量写入失败，3行数据未写入:" + refused},
        {"topic creation", "CreateTopic", {id, new_topic}, Undefined{}, "errorBox", refused},
        {"group offsets reset", "GroupResetPreview", {reset}, Undefined{}, "errorBox", refused},
        {"undo of a reset", "GroupUndoPreview",
         {json{{"request", "r2"}, {"connection", id}, {"snapshot", "any.json"}}.dump()}, Undefined{},
         "errorBox", refused},
        {"list of reset snapshots", "GroupResetSnapshots",
         {json{{"connection", id}, {"group", group}}.dump()}, Undefined{}, "errorBox", refused},
        {"group offsets of a topic deleted", "GroupDeleteOffsets",
         request({{"group", group}, {"topic", topic}}), Undefined{}, "errorBox", refused},
        {"group deleted", "GroupDelete", request({{"group", group}}), Undefined{}, "errorBox", refused},
        {"topic deleted", "TopicDelete", request({{"topic", topic}, {"confirm", topic}}), Undefined{},
         "errorBox", refused},
        {"partitions added", "TopicAddPartitions", request({{"topic", topic}, {"count", 4}}),
         Undefined{}, "errorBox", refused},
        {"topic emptied", "TopicEmptyPreview", request({{"request", "e1"}, {"topic", topic}}),
         Undefined{}, "errorBox", refused},
        {"setting checked", "TopicSettingCheck",
         request({{"topic", topic}, {"name", "retention.ms"}, {"value", "1000"}}), Undefined{},
         "errorBox", refused},
        {"setting changed", "TopicSettingApply",
         request({{"topic", topic}, {"name", "retention.ms"}, {"value", "1000"}}), Undefined{},
         "errorBox", refused},
    };
    for (const auto& c : cases) {
      engine.TakeCalls();
      EXPECT_EQ(Call(c.function, c.args), c.answer) << c.what;
      auto shown = engine.WaitFor(c.shown_through, 10s);
      ASSERT_TRUE(shown) << c.what << ": no " << c.shown_through;
      EXPECT_EQ(std::get<std::string>(shown->args[0]), c.shown) << c.what;
      program.tasks.Wait();
    }
    EXPECT_EQ(EndOffsets(topic, 2), ends);
    EXPECT_EQ(TopicList().find(new_topic), std::string::npos);
    EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 2), committed);
    EXPECT_EQ(test::PartitionCount(broker, topic), 2);
    EXPECT_EQ(test::Watermark(broker, topic, 0, -2), oldest);
    EXPECT_EQ(test::TopicOverrides(broker, topic), overrides);
  }

  // The value of the test consumer's next row.
  std::string NextConsumed(std::chrono::milliseconds timeout = 10s) {
    auto call = engine.WaitFor("CB_loadConsumerData", timeout);
    return call ? json::parse(std::get<std::string>(call->args[0]))["Value"].get<std::string>()
                : "<none>";
  }

 private:
  std::map<std::string, json> forms_;  // the dialog each connection was saved from
};

TEST_F(ReadOnlyTest, TheFlagIsSavedAndFilledInTheOpenConnection) {
  std::string read_only = OpenConnection(true);
  std::string writable = OpenConnection(false);
  EXPECT_TRUE(program.connections.FindClient(read_only)->ReadOnly);
  EXPECT_FALSE(program.connections.FindClient(writable)->ReadOnly);
  EXPECT_EQ(json::parse(Text("GetConnectMarks", {})), json({{read_only, {{"ReadOnly", true}}}}));
}

// Every write the tools can make, refused on a read-only connection with the same text through
// the path each tool reports by; afterwards the broker holds not one message more and no new
// topic.
TEST_F(ReadOnlyTest, EveryWriteIsRefusedAndNothingReachesTheBroker) {
  std::string id = OpenConnection(true);
  ExpectEveryWriteRefused(id);
  // No producer was ever made for the connection, so none could send later.
  EXPECT_FALSE(program.connections.FindClient(id)->Producer);

  // The same calls on a writable connection do write: the checks above can fail.
  std::string topic = Topic(2);
  ProduceTo(topic, 0, {"a", "b", "c"});
  std::string new_topic = Unique("never");
  std::string writable = OpenConnection(false);
  EXPECT_NE(Call("OpenProducer", {writable, topic, "k", "v"}), Value(Undefined{})) << Errors();
  EXPECT_EQ(Call("CreateTopic", {writable, new_topic}), Value(1)) << Errors();
  auto after = EndOffsets(topic, 2);
  EXPECT_EQ(after[0] + after[1], 4);
  EXPECT_NE(TopicList().find(new_topic), std::string::npos);
  // A reset previewed and applied moves the group, keeps a snapshot and leaves an audit line.
  const std::string group = Unique("moved");
  ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -G " + group +
                        " -X auto.offset.reset=earliest -c 3 -e " + topic + " >/dev/null 2>&1"),
            0);
  const auto before = test::Committed(test::SingleBroker(), group, topic, 2);
  auto shown = [](std::int64_t offset) { return offset < 0 ? std::string("-") : std::to_string(offset); };
  json plan = json::parse(Text("GroupResetPreview", {json{{"request", "r1"}, {"connection", writable},
                                                          {"group", group}, {"topic", topic},
                                                          {"to", {{"kind", "oldest"}}}}.dump()}));
  ASSERT_EQ(plan["rows"].size(), 2u) << plan;
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(plan["rows"][p]["now"], before[p] < 0 ? json(nullptr) : json(before[p])) << p;
    EXPECT_EQ(plan["rows"][p]["next"], 0) << p;
  }
  json applied = json::parse(Text("GroupResetApply", {json{{"request", "r1"}}.dump()}));
  EXPECT_EQ(applied["partitions"].size(), 2u) << applied;
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 2), (std::vector<std::int64_t>{0, 0}));
  json snapshots = json::parse(Text("GroupResetSnapshots", {json{{"connection", writable}, {"group", group}}.dump()}));
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0]["name"], applied["snapshot"]);
  const std::string log = dir.Read("cache/log.txt");
  EXPECT_NE(log.find(group), std::string::npos);
  EXPECT_NE(log.find(topic + "/0: " + shown(before[0]) + " -> 0; " + topic + "/1: " + shown(before[1]) + " -> 0"),
            std::string::npos) << log;
  // A plan is applied once.
  EXPECT_EQ(Call("GroupResetApply", {json{{"request", "r1"}}.dump()}), Value(Undefined{}));
  EXPECT_EQ(Errors(), text::Say(text::Id::kResetNothingToApply));
  // The other writes go through on it too, each with its audit line.
  EXPECT_EQ(Text("TopicAddPartitions", {json{{"connection", writable}, {"topic", topic}, {"count", 3}}.dump()}),
            R"({"before":2,"after":3})") << Errors();
  EXPECT_EQ(test::PartitionCount(test::SingleBroker(), topic), 3);
  const std::string audit = text::Say(text::Id::kAuditLine, {writable, text::Say(text::Id::kAuditAddPartitions),
                                                             topic, "2 -> 3", text::Say(text::Id::kAuditDone)});
  EXPECT_NE(dir.Read("cache/log.txt").find(audit), std::string::npos) << dir.Read("cache/log.txt");
}

// The viewer on a read-only connection starts each partition where a writable one does (50
// before the newest) and shows the same rows, but commits nothing and never joins the group.
TEST_F(ReadOnlyTest, ViewerShowsTheSameRowsAndLeavesTheGroupAsItWas) {
  std::string read_only = OpenConnection(true);
  std::string writable = OpenConnection(false);
  std::string topic = Topic(2);
  std::vector<std::string> values;
  for (int i = 0; i < 120; ++i) values.push_back("p0-" + std::to_string(i));
  ProduceTo(topic, 0, values);
  ProduceTo(topic, 1, {"p1-0", "p1-1", "p1-2"});

  // A group that has offsets of its own, older than the viewer's marks.
  std::string group = Unique("group");
  Commit(group, topic, {10, 1});
  auto shown = ViewerRows(read_only, topic, group);
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 2),
            (std::vector<std::int64_t>{10, 1}));
  // A group that never was: still unknown to the broker after a read-only run.
  std::string fresh = Unique("group");
  EXPECT_EQ(ViewerRows(read_only, topic, fresh), shown);
  EXPECT_EQ(test::Committed(test::SingleBroker(), fresh, topic, 2),
            (std::vector<std::int64_t>{-1, -1}));
  EXPECT_FALSE(Groups(read_only).contains(fresh));

  ASSERT_EQ(shown.size(), 53u);
  EXPECT_EQ(shown.front(), (Row{0, 70, "p0-70"}));
  EXPECT_EQ(shown.back(), (Row{1, 2, "p1-2"}));
  // The writable connection shows the same rows, and moves the group's offsets to its marks.
  EXPECT_EQ(ViewerRows(writable, topic, group), shown);
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 2),
            (std::vector<std::int64_t>{70, 0}));
}

// The test consumer on a read-only connection starts where a member of the group would (the
// group's offsets, else the newest), commits nothing and never joins the group.
TEST_F(ReadOnlyTest, TestConsumerCommitsNothingAndJoinsNoGroup) {
  std::string id = OpenConnection(true);
  std::string topic = Topic(1);
  ProduceTo(topic, 0, {"v0", "v1", "v2", "v3", "v4"});

  std::string group = Unique("group");
  Commit(group, topic, {3});
  engine.TakeCalls();
  EXPECT_EQ(Call("OpenConsumer", {id, topic, group}), Value(1)) << Errors();
  EXPECT_EQ(NextConsumed(), "v3");
  EXPECT_EQ(NextConsumed(), "v4");
  ProduceTo(topic, 0, {"v5"});
  EXPECT_EQ(NextConsumed(), "v5");
  EXPECT_EQ(Call("CloseConsumer", {}), Value(1));
  ASSERT_TRUE(engine.WaitFor("CB_closeConsumer", 5s));
  // Closing the consumer is when a member would commit what it read.
  EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{})) << Errors();
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 1), std::vector<std::int64_t>{3});

  // A group without offsets: only what comes after the start, and the group stays unknown.
  std::string fresh = Unique("group");
  ConsumeAProbe(id, topic, fresh);
  EXPECT_EQ(test::Committed(test::SingleBroker(), fresh, topic, 1), std::vector<std::int64_t>{-1});
  EXPECT_FALSE(Groups(id).contains(fresh));
}

// The switch saved while the connection is open holds from the save: every write is refused,
// and the reader runs started afterwards commit nothing and join no group. Switched off again,
// writes go through from that save too, and the viewer moves the group's offsets as before.
TEST_F(ReadOnlyTest, TheSwitchSavedWhileOpenHoldsFromTheSave) {
  std::string id = OpenConnection(false);
  // An emptying previewed while the connection could write, applied after the switch.
  const std::string full = Topic(1);
  ProduceTo(full, 0, {"a", "b"});
  ASSERT_NE(Call("TopicEmptyPreview", {json{{"request", "e9"}, {"connection", id}, {"topic", full}}.dump()}),
            Value(Undefined{})) << Errors();
  Edit(id, true);
  EXPECT_EQ(Call("TopicEmptyApply", {json{{"request", "e9"}}.dump()}), Value(Undefined{}));
  EXPECT_EQ(Errors(), text::Say(text::Id::kReadOnlyRefused));
  EXPECT_EQ(test::Watermark(test::SingleBroker(), full, 0, -2), 0);
  EXPECT_EQ(json::parse(Text("GetConnectMarks", {})), json({{id, {{"ReadOnly", true}}}}));
  ExpectEveryWriteRefused(id);

  std::string topic = Topic(1);
  ProduceTo(topic, 0, {"v0", "v1"});
  std::string group = Unique("group");
  EXPECT_EQ(ViewerRows(id, topic, group).size(), 2u);
  ConsumeAProbe(id, topic, group);
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 1), std::vector<std::int64_t>{-1});
  EXPECT_FALSE(Groups(id).contains(group));

  Edit(id, false);
  EXPECT_NE(Call("OpenProducer", {id, topic, "k", "after"}), Value(Undefined{})) << Errors();
  std::string new_topic = Unique("after");
  EXPECT_EQ(Call("CreateTopic", {id, new_topic}), Value(1)) << Errors();
  EXPECT_NE(TopicList().find(new_topic), std::string::npos);
  ViewerRows(id, topic, group);
  EXPECT_NE(test::Committed(test::SingleBroker(), group, topic, 1), std::vector<std::int64_t>{-1});
}

// A batch file under way when its connection is made read-only finishes the batches it had
// started, starts no more, and says how many lines it did not write: the broker holds exactly
// the others.
TEST_F(ReadOnlyTest, ABatchUnderWayWhenTheSwitchIsSavedStopsAndSaysSo) {
  std::string id = OpenConnection(false);
  std::string topic = Topic(1);
  constexpr int kLines = 3000000;
  std::string content;
  for (int i = 0; i < kLines; ++i) content += "line-" + std::to_string(i) + "\n";
  dir.Write("many.txt", content);

  engine.TakeCalls();
  EXPECT_EQ(Call("WriteFile", {id, topic, dir.path() + "many.txt"}), Value(Undefined{}));
  ASSERT_TRUE(engine.WaitFor("CB_batchLoading", 60s)) << Errors();
  Edit(id, true);
  auto failed = engine.WaitFor("error", 60s);
  ASSERT_TRUE(failed) << "the run did not stop";
  program.tasks.Wait();
  const std::string text = std::get<std::string>(failed->args[0]);
  const std::string head = "批量写入失败，";
  const std::string tail = std::string("行数据未写入:") + zq::text::Say(zq::text::Id::kReadOnlySinceStarted);
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
  const long not_written = std::stol(text.substr(head.size()));
  EXPECT_GT(not_written, 0);
  EXPECT_LT(not_written, kLines);
  EXPECT_EQ(EndOffsets(topic, 1), std::vector<std::int64_t>{kLines - not_written});
}

}  // namespace
}  // namespace zq
