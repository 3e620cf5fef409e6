// The message tools through their native functions, on the real broker: the viewer and its
// export, the test producer, the test consumer, the batch writer and CloseRole.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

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

class ToolsTest : public test::NativeTest {
 protected:
  void TearDown() override {
    program.viewer.StopViewer();
    program.consumer.StopConsumer();
    NativeTest::TearDown();
  }

  // A topic of `partitions` partitions whose offsets can be read before this returns.
  std::string Topic(const std::string& id, int partitions = 1) {
    std::string name = Unique("tools");
    auto record = program.connections.FindClient(id);
    if (!record || !record->Admin) {
      ADD_FAILURE() << "no open connection with an admin under " << id;
      return name;
    }
    EXPECT_TRUE(record->Admin->CreateTopic(name, partitions, 1));
    std::vector<std::int32_t> ids(partitions);
    for (int i = 0; i < partitions; ++i) ids[i] = i;
    for (int i = 0; i < 100; ++i) {
      auto offsets = record->Client->Offsets(name, ids, kafka::kNewest);
      if (std::all_of(offsets.begin(), offsets.end(), [](auto o) { return o >= 0; })) break;
      std::this_thread::sleep_for(100ms);
    }
    return name;
  }

  // Messages written to one partition through kcat.
  void ProduceTo(const std::string& topic, int partition, const std::vector<std::string>& values) {
    test::TempDir files;
    std::string content;
    for (const auto& v : values) content += v + "\n";
    files.Write("lines.txt", content);
    ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic + " -p " +
                          std::to_string(partition) + " -P -l " + (files / "lines.txt") + " 2>&1"),
              0);
  }

  // "partition offset keylength valuelength value" of every message, through kcat (a value may
  // hold line breaks).
  std::vector<std::string> Read(const std::string& topic, std::size_t count) {
    std::string out;
    test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic + " -C -o beginning -e -c " +
                    std::to_string(count) + " -f '%p %o %K %S %s|END|\\n' 2>/dev/null",
                &out);
    std::vector<std::string> lines;
    const std::string end_mark = "|END|\n";
    for (std::size_t start = 0; start < out.size();) {
      auto end = out.find(end_mark, start);
      if (end == std::string::npos) break;
      lines.push_back(out.substr(start, end - start));
      start = end + end_mark.size();
    }
    return lines;
  }

  // Waits for the callback and answers its one argument as text or integer.
  PageCall Next(std::string_view name, std::chrono::milliseconds timeout = 30s) {
    auto call = engine.WaitFor(name, timeout);
    EXPECT_TRUE(call.has_value()) << "no " << name;
    return call.value_or(PageCall{});
  }

  // Every page call until `name` has come `times` times, in order, without CB_viewerLoading.
  std::vector<std::string> NamesUntil(std::string_view name, int times) {
    std::vector<std::string> names;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    int seen = 0;
    while (seen < times && std::chrono::steady_clock::now() < deadline) {
      engine.RunPending();
      for (auto& call : engine.TakeCalls()) {
        if (call.name == "CB_viewerLoading") continue;
        if (call.name == name) ++seen;
        names.push_back(call.name);
        calls.push_back(std::move(call));
      }
      if (seen < times) std::this_thread::sleep_for(10ms);
    }
    return names;
  }

  // The test's own broker on port 39293, which it may stop or kill ("start", "stop", "kill").
  static constexpr const char* kOwnBroker = "127.0.0.1:39293";
  static int OwnBroker(const std::string& command) {
    return test::Shell(test::SourceDir() + "/tests/kafka/broker " + command +
                       " --port 39293 --dir /tmp/zq-test-broker-tools >/dev/null 2>&1");
  }
  // Starts it and answers an open connection to it.
  std::string OpenOwnBroker(const std::string& name) {
    EXPECT_EQ(OwnBroker("start"), 0);
    std::string id = Save(Unique(name), kOwnBroker);
    EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
    return id;
  }

  void WaitIdle() {
    for (int i = 0; i < 300 && (program.viewer.ViewerIsRunning() || program.consumer.ConsumerIsRunning()); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }

  std::vector<PageCall> calls;  // what NamesUntil collected
};

TEST_F(ToolsTest, ViewerReadsUntilTheEndOfPartitionZeroAndExports) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::vector<std::string> values;
  for (int i = 0; i < 20; ++i) values.push_back("value-" + std::to_string(i));
  ProduceTo(topic, 0, values);

  EXPECT_EQ(Call("OpenViewer", {id, topic, "", ""}), Value(1)) << Errors();
  auto names = NamesUntil("CB_closeViewer", 1);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "CB_viewInit");
  EXPECT_EQ(std::get<std::string>(calls[0].args[0]), R"({"OffsetNewest":20,"OffsetOldest":0})");
  std::vector<std::string> rows;
  for (const auto& call : calls) {
    if (call.name != "CB_loadViewerData") continue;
    auto row = nlohmann::ordered_json::parse(std::get<std::string>(call.args[0]));
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Offset", "Partition", "Timestamp", "Key", "Value"}));
    EXPECT_EQ(row["Timestamp"].get<std::string>().size(), 19u);
    rows.push_back(row["Value"]);
  }
  EXPECT_EQ(rows, values);
  // The end of partition 0 closes the loading before the run ends.
  EXPECT_NE(std::find(names.begin(), names.end(), "CB_viewerLoadingClose"), names.end());
  WaitIdle();
  EXPECT_FALSE(program.viewer.ViewerIsRunning());

  EXPECT_EQ(Text("GetViewerData", {"0", "7"}), "value-7");
  EXPECT_EQ(Text("GetViewerData", {"0", "99"}), "");

  std::string path = dir.path() + "export.txt";
  dir.Write("export.txt", "old content that must go\n");
  EXPECT_EQ(Call("OutputViewerData", {path}), Value(1)) << Errors();
  std::vector<std::string> lines;
  std::string content = dir.Read("export.txt");
  for (std::size_t start = 0; start < content.size();) {
    auto end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every value ends with a line feed";
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(lines, values);

  // Closing the connection discards the rows.
  EXPECT_EQ(Call("CloseConnect", {id}), Value(1));
  EXPECT_EQ(Call("OutputViewerData", {path}), Value(Undefined{}));
  EXPECT_EQ(Errors(), "没有数据可导出");
  EXPECT_EQ(Text("GetViewerData", {"0", "7"}), "");
}

// Large values: a 10 MB message written by another producer is viewed and exported whole; the
// program's own producers refuse what exceeds their 1 MB message size with the client's reason.
TEST_F(ToolsTest, LargeValuesAreViewedWholeOrRefusedWithAReason) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::string big(10 * 1024 * 1024, 'v');
  big[1] = '\0';
  big[2] = '\xff';
  dir.Write("big.bin", big);
  ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic +
                        " -p 0 -P -X message.max.bytes=16000000 " + (dir / "big.bin") + " 2>&1"),
            0);

  EXPECT_EQ(Call("OpenViewer", {id, topic, "", ""}), Value(1)) << Errors();
  NamesUntil("CB_closeViewer", 1);
  std::size_t rows = 0;
  for (const auto& call : calls) {
    if (call.name != "CB_loadViewerData") continue;
    ++rows;
    auto value = json::parse(std::get<std::string>(call.args[0]))["Value"].get<std::string>();
    EXPECT_EQ(value.size(), big.size() + 2);  // the byte that is no UTF-8 shows as U+FFFD
    EXPECT_EQ(value.substr(0, 6), std::string("v\0\xEF\xBF\xBDvv", 7).substr(0, 6));
  }
  EXPECT_EQ(rows, 1u);
  EXPECT_TRUE(Text("GetViewerData", {"0", "0"}) == big);
  EXPECT_EQ(Call("OutputViewerData", {dir / "big export.txt"}), Value(1)) << Errors();
  EXPECT_TRUE(dir.Read("big export.txt") == big + "\n");

  engine.TakeCalls();
  Call("OpenProducer", {id, topic, "k", big});
  EXPECT_NE(Errors().find("Message size too large"), std::string::npos);

  // A batch line of 900,000 bytes goes whole; one of 1 MiB is counted as not written.
  dir.Write("lines.txt", std::string(900'000, 'f') + "\n" + std::string(1024 * 1024, 'm') + "\nlast\n");
  Call("WriteFile", {id, topic, dir / "lines.txt"});
  auto error = std::get<std::string>(Next("error").args[0]);
  EXPECT_EQ(error, "批量写入失败，1行数据未写入:Broker: Message size too large");
  Next("CB_batchFailed");
  std::vector<std::string> lengths;  // of the values the topic holds
  for (const auto& message : Read(topic, 3)) {
    std::istringstream fields(message);
    std::string partition, offset, key_length, value_length;
    fields >> partition >> offset >> key_length >> value_length;
    lengths.push_back(value_length);
  }
  EXPECT_EQ(lengths, (std::vector<std::string>{std::to_string(big.size()), "900000", "4"}));
}

TEST_F(ToolsTest, ViewerStopsAtTheLimitWithItsCallbacks) {
  // A run starts at most 50 before each partition's newest message: 1,200 rows need 25
  // partitions of 48.
  std::string id = OpenSingle();
  std::string topic = Topic(id, 25);
  for (int partition = 0; partition < 25; ++partition) {
    std::vector<std::string> values;
    for (int i = 0; i < 48; ++i) values.push_back("m" + std::to_string(partition * 48 + i));
    ProduceTo(topic, partition, values);
  }

  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), "m"}), Value(1)) << Errors();
  auto names = NamesUntil("CB_closeViewer", 2);
  WaitIdle();
  engine.RunPending();
  for (auto& call : engine.TakeCalls()) {
    if (call.name != "CB_viewerLoading") names.push_back(call.name);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "CB_loadViewerData"), 999);
  auto last_row = std::find(names.rbegin(), names.rend(), "CB_loadViewerData").base();
  EXPECT_EQ(std::vector<std::string>(last_row, names.end()),
            (std::vector<std::string>{"CB_viewerLoadingClose", "CB_closeViewer", "alert",
                                      "CB_closeViewer"}));
  auto alert = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.name == "alert"; });
  ASSERT_NE(alert, calls.end());
  EXPECT_EQ(std::get<std::string>(alert->args[0]),
            "查询结果大于1000条，已终止，如需继续查询请优化查询条件");
}

TEST_F(ToolsTest, ViewerRunsUntilStoppedWhenPartitionZeroIsEmpty) {
  std::string id = OpenSingle();
  std::string topic = Topic(id, 2);
  ProduceTo(topic, 1, {"a1", "b1", "A2"});

  EXPECT_EQ(Call("CloseViewer", {}), Value(1));  // idle: only a diagnostic line
  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), " a "}), Value(1)) << Errors();
  auto first = Next("CB_viewInit");
  EXPECT_EQ(std::get<std::string>(first.args[0]), R"({"OffsetNewest":0,"OffsetOldest":0})");
  std::vector<std::string> rows;
  for (int i = 0; i < 2; ++i) {
    rows.push_back(json::parse(std::get<std::string>(Next("CB_loadViewerData").args[0]))["Value"]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"a1", "A2"}));
  // A second start while running changes nothing.
  EXPECT_EQ(Call("OpenViewer", {id, topic, "", ""}), Value(1));
  EXPECT_TRUE(program.viewer.ViewerIsRunning());
  // No end on partition 0: only the stop ends the run, which still runs a second on, when the
  // first progress report comes.
  auto progress = Next("CB_viewerLoading");
  EXPECT_TRUE(program.viewer.ViewerIsRunning());
  EXPECT_EQ(progress.args[0], Value(0));
  EXPECT_EQ(Call("CloseViewer", {}), Value(1));
  Next("CB_closeViewer", 5s);
  WaitIdle();
  EXPECT_FALSE(program.viewer.ViewerIsRunning());
  EXPECT_TRUE(engine.CallsNamed("CB_viewInit").empty());
  // The consumer stays with the connection until CloseRole.
  EXPECT_TRUE(program.connections.FindClient(id)->Viewer);
  EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{}));
  EXPECT_FALSE(program.connections.FindClient(id)->Viewer);
}

// Rows of a run, as (partition, offset, key, value), in the order they came.
struct Row {
  std::int32_t partition;
  std::int64_t offset;
  std::string key;
  std::string value;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.partition << "-" << r.offset << " " << r.key << "=" << r.value;
  }
};

std::vector<Row> RowsOf(const std::vector<PageCall>& calls) {
  std::vector<Row> rows;
  for (const auto& call : calls) {
    if (call.name != "CB_loadViewerData") continue;
    auto row = json::parse(std::get<std::string>(call.args[0]));
    rows.push_back({row["Partition"], row["Offset"], row["Key"], row["Value"]});
  }
  return rows;
}

std::vector<std::int64_t> OffsetsIn(const std::vector<Row>& rows, std::int32_t partition) {
  std::vector<std::int64_t> offsets;
  for (const auto& row : rows) {
    if (row.partition == partition) offsets.push_back(row.offset);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

std::vector<std::int64_t> Range(std::int64_t first, std::int64_t end) {
  std::vector<std::int64_t> offsets;
  for (auto o = first; o < end; ++o) offsets.push_back(o);
  return offsets;
}

TEST_F(ToolsTest, EveryViewerRunStartsFiftyBeforeTheNewest) {
  std::string id = OpenSingle();
  std::string topic = Topic(id, 2);
  std::vector<std::string> values;
  for (int i = 0; i < 200; ++i) values.push_back("p0-" + std::to_string(i));
  ProduceTo(topic, 0, values);
  ProduceTo(topic, 1, {"p1-0", "p1-1", "p1-2"});
  std::string group = Unique("group");

  EXPECT_EQ(Call("OpenViewer", {id, topic, group, ""}), Value(1)) << Errors();
  NamesUntil("CB_closeViewer", 1);
  auto rows = RowsOf(calls);
  EXPECT_EQ(OffsetsIn(rows, 0), Range(150, 200));
  EXPECT_EQ(OffsetsIn(rows, 1), Range(0, 3));  // fewer than 50: from the oldest
  WaitIdle();

  // The run moved nothing: the next one shows the recent messages again, new ones included.
  ProduceTo(topic, 0, {"p0-200", "p0-201"});
  calls.clear();
  EXPECT_EQ(Call("OpenViewer", {id, topic, group, ""}), Value(1)) << Errors();
  NamesUntil("CB_closeViewer", 1);
  EXPECT_EQ(OffsetsIn(RowsOf(calls), 0), Range(152, 202));
}

// The page gives the viewer and the test consumer the same group. What the test consumer reads
// moves none of its offsets, so the viewer still starts where its own marks say.
TEST_F(ToolsTest, TheTestConsumerLeavesTheGroupsOffsetsAsTheyWere) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::vector<std::string> values;
  for (int i = 0; i < 60; ++i) values.push_back("old-" + std::to_string(i));
  ProduceTo(topic, 0, values);
  std::string group = Unique("group");

  EXPECT_EQ(Call("OpenConsumer", {id, topic, group}), Value(1)) << Errors();
  std::optional<PageCall> probe;
  for (int i = 0; i < 40 && !probe; ++i) {
    ProduceTo(topic, 0, {"probe"});
    probe = engine.WaitFor("CB_loadConsumerData", 500ms);
  }
  ASSERT_TRUE(probe);
  EXPECT_EQ(Call("CloseConsumer", {}), Value(1));
  Next("CB_closeConsumer", 5s);
  // Closing the consumer leaves the group: a commit of what it read would happen now.
  EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{})) << Errors();
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, 1), std::vector<std::int64_t>{-1});

  auto newest = program.connections.FindClient(id)->Client->Offset(topic, 0, kafka::kNewest);
  engine.TakeCalls();
  EXPECT_EQ(Call("OpenViewer", {id, topic, group, ""}), Value(1)) << Errors();
  NamesUntil("CB_closeViewer", 1);
  EXPECT_EQ(OffsetsIn(RowsOf(calls), 0), Range(newest - 50, newest));
}

// Records of the Apache Kafka Java client: compressed batches of every codec, a tombstone, a
// null key, headers, an aborted and then a committed transaction, whose marker ends partition 0.
TEST_F(ToolsTest, ViewerShowsWhatTheJavaClientWroteAndEndsAfterATransaction) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::string out;
  ASSERT_EQ(test::Shell(test::SourceDir() + "/tests/kafka/write-records " +
                            test::SingleBroker() + " " + topic + " 2>&1",
                        &out),
            0)
      << out;

  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), ""}), Value(1)) << Errors();
  auto names = NamesUntil("CB_closeViewer", 1);
  // It ends by itself: partition 0 is read to its end although no message stands there.
  EXPECT_NE(std::find(names.begin(), names.end(), "CB_viewerLoadingClose"), names.end());
  EXPECT_EQ(std::get<std::string>(calls[0].args[0]), R"({"OffsetNewest":15,"OffsetOldest":0})");
  const std::vector<Row> expected = {
      {0, 0, "gzip-key", "gzip-1"},     {0, 1, "gzip-key", "gzip-2"},
      {0, 2, "zstd-key", "zstd-1"},     {0, 3, "zstd-key", "zstd-2"},
      {0, 4, "lz4-key", "lz4-1"},       {0, 5, "lz4-key", "lz4-2"},
      {0, 6, "snappy-key", "snappy-1"}, {0, 7, "snappy-key", "snappy-2"},
      {0, 8, "tombstone-key", ""},      {0, 9, "", "no-key"},
      {0, 10, "headers-key", "with-headers"},
      // 11 is the aborted record, 12 and 14 are the transactions' markers.
      {0, 13, "tx-key", "committed"},
  };
  EXPECT_EQ(RowsOf(calls), expected);
  WaitIdle();
  EXPECT_FALSE(program.viewer.ViewerIsRunning());
}

TEST_F(ToolsTest, ViewerRefusals) {
  std::string id = OpenSingle();
  std::string empty = Topic(id, 3);
  EXPECT_EQ(Call("OpenViewer", {id, empty, "", ""}), Value(Undefined{}));
  EXPECT_EQ(Errors(), "该topic中没有数据");
  EXPECT_FALSE(program.connections.FindClient(id)->Viewer);
  EXPECT_EQ(Call("OpenViewer", {"not-open", empty, "", ""}), Value(Undefined{}));
  EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kNotConnected));
  EXPECT_EQ(Call("OutputViewerData", {dir.path() + "x.txt"}), Value(Undefined{}));
  EXPECT_EQ(Errors(), "没有数据可导出");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "x.txt"));
}

TEST_F(ToolsTest, ProducerAnswersWhereTheMessageWentWithAPresentEmptyKey) {
  std::string id = OpenSingle();
  std::string topic = Topic(id, 3);
  auto answer = json::parse(Text("OpenProducer", {id, topic, "", "hello"}));
  EXPECT_EQ(answer.dump().find(R"({"Offset":)"), 0u);
  EXPECT_TRUE(answer["Offset"].is_number_integer());
  EXPECT_TRUE(answer["Partition"].is_number_integer());
  Text("OpenProducer", {id, topic, "k", ""});
  auto lines = Read(topic, 2);
  std::sort(lines.begin(), lines.end(), [](auto& a, auto& b) {
    return a.substr(a.find(' ', a.find(' ') + 1)) < b.substr(b.find(' ', b.find(' ') + 1));
  });
  ASSERT_EQ(lines.size(), 2u);
  // key length 0 (not -1: absent), value "hello"; then key "k" with a present, empty value.
  std::string first = std::to_string(answer["Partition"].get<int>()) + " " +
                      std::to_string(answer["Offset"].get<long>()) + " 0 5 hello";
  EXPECT_TRUE(lines[0] == first || lines[1] == first) << lines[0] << " | " << lines[1];
  EXPECT_TRUE(lines[0].ends_with(" 1 0 ") || lines[1].ends_with(" 1 0 ")) << lines[0] << " | " << lines[1];

  EXPECT_EQ(Call("OpenProducer", {"not-open", topic, "", "x"}), Value(Undefined{}));
  EXPECT_EQ(Errors(), std::string("生产失败，请检查版本设置是否正确:") + zq::text::Say(zq::text::Id::kNotConnected));
  EXPECT_NE(dir.Read("cache/log.txt").find(std::string("\t") + zq::text::Say(zq::text::Id::kNotConnected) + "\r\n"),
            std::string::npos);
}

TEST_F(ToolsTest, ConsumerSeesOnlyNewMessagesInOrder) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  ProduceTo(topic, 0, {"old-1", "old-2"});
  EXPECT_EQ(Call("CloseConsumer", {}), Value(1));  // idle: only a diagnostic line
  EXPECT_EQ(Call("OpenConsumer", {id, topic, Unique("group")}), Value(1)) << Errors();
  EXPECT_EQ(Call("OpenConsumer", {id, topic, Unique("group")}), Value(1));  // already running
  // Until the group has its partition a new message may land before the starting point: send
  // probes until one arrives.
  std::optional<PageCall> probe;
  for (int i = 0; i < 40 && !probe; ++i) {
    ProduceTo(topic, 0, {"probe"});
    probe = engine.WaitFor("CB_loadConsumerData", 500ms);
  }
  ASSERT_TRUE(probe);
  // Probes still on their way come before a last mark, which ends them.
  ProduceTo(topic, 0, {"mark"});
  for (std::optional<PageCall> call; (call = engine.WaitFor("CB_loadConsumerData", 10s));) {
    if (json::parse(std::get<std::string>(call->args[0]))["Value"] == "mark") break;
  }
  engine.RunPending();
  engine.TakeCalls();
  ProduceTo(topic, 0, {"new-1", "new-2", "new-3"});
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto record =
        nlohmann::ordered_json::parse(std::get<std::string>(Next("CB_loadConsumerData").args[0]));
    EXPECT_EQ(record.begin().key(), "Key");
    EXPECT_EQ(record["Timestamp"].get<std::string>().size(), 19u);
    seen.push_back(record["Value"]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"new-1", "new-2", "new-3"}));
  EXPECT_EQ(Call("CloseConsumer", {}), Value(1));
  Next("CB_closeConsumer", 5s);
  WaitIdle();
  EXPECT_FALSE(program.consumer.ConsumerIsRunning());
  for (const auto& call : engine.TakeCalls()) {
    if (call.name == "CB_loadConsumerData") {
      EXPECT_EQ(std::get<std::string>(call.args[0]).find("old-"), std::string::npos);
    }
  }
  EXPECT_TRUE(program.connections.FindClient(id)->Consumer);
  EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{}));
  EXPECT_FALSE(program.connections.FindClient(id)->Consumer);
  EXPECT_FALSE(program.connections.FindClient(id)->Producer);
}

struct FileCase {
  const char* name;
  int lines;
  std::vector<std::string> callbacks;  // after CB_batchInit
};

TEST_F(ToolsTest, BatchFileSendsInBatchesOf5000) {
  std::string id = OpenSingle();
  const FileCase cases[] = {
      {"12000", 12000, {"CB_batchLoading", "CB_batchLoading", "CB_batchFileSuccess"}},
      {"10000", 10000, {"CB_batchLoading", "CB_batchLoading", "CB_batchFileSuccess"}},
      {"empty", 0, {"CB_batchFileSuccess"}},
  };
  for (const auto& c : cases) {
    std::string topic = Topic(id, 2);
    std::string content;
    for (int i = 0; i < c.lines; ++i) content += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    dir.Write(std::string(c.name) + ".txt", content);
    EXPECT_EQ(Call("WriteFile", {id, topic, dir.path() + c.name + ".txt"}), Value(Undefined{}));
    auto init = Next("CB_batchInit");
    EXPECT_EQ(init.args[0], Value(c.lines)) << c.name;
    auto names = NamesUntil(c.callbacks.back(), 1);
    EXPECT_EQ(names, c.callbacks) << c.name;
    for (const auto& call : calls) {
      if (call.name == "CB_batchLoading") {
        EXPECT_EQ(call.args[0], Value(5000));
      }
    }
    calls.clear();
    auto rows = json::parse(Text("GetPartitions", {id, topic}));
    std::int64_t total = 0;
    for (const auto& row : rows) total += row["OffsetNewest"].get<std::int64_t>();
    EXPECT_EQ(total, c.lines) << c.name;
  }
}

TEST_F(ToolsTest, BatchLinesKeepTheirBytes) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::string long_line(6000, 'L');
  dir.Write("mixed.txt", "a\r\n\r\n" + long_line + "\nlast");
  Call("WriteFile", {id, topic, dir.path() + "mixed.txt"});
  EXPECT_EQ(Next("CB_batchInit").args[0], Value(4));
  Next("CB_batchFileSuccess");
  EXPECT_EQ(Call("WriteText", {id, topic, "t1\r\n\r\nt2\nstill t2"}), Value(1));
  Next("CB_batchDataSuccess");
  EXPECT_EQ(Call("WriteText", {id, topic, ""}), Value(1));  // nothing to send, no callback

  std::vector<std::string> values;
  for (const auto& line : Read(topic, 7)) {
    // "partition offset keylength valuelength value": every key present and empty
    std::size_t at = 0;
    for (int field = 0; field < 2; ++field) at = line.find(' ', at) + 1;
    EXPECT_EQ(line.substr(at, 2), "0 ") << line;
    at = line.find(' ', line.find(' ', at) + 1) + 1;
    values.push_back(line.substr(at));
  }
  std::vector<std::string> want = {"a", "", long_line, "last", "t1", "", "t2\nstill t2"};
  std::sort(values.begin(), values.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(values, want);
}

TEST_F(ToolsTest, BatchFailuresReachThePageAndAreNeverReportedAsSuccess) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  // Every error text the page shows, for the log's check at the end.
  std::vector<std::string> shown;
  auto shown_error = [&](std::chrono::milliseconds timeout = 30s) {
    auto call = Next("error", timeout);
    shown.push_back(call.args.empty() ? "" : std::get<std::string>(call.args[0]));
    return shown.back();
  };

  // Not connected: text mode.
  EXPECT_EQ(Call("WriteText", {"not-open", topic, "a\r\nb"}), Value(1));
  EXPECT_EQ(shown_error(), std::string("批量写入失败，2行数据未写入:") + zq::text::Say(zq::text::Id::kNotConnected));
  Next("CB_batchFailed");
  EXPECT_TRUE(engine.CallsNamed("CB_batchDataSuccess").empty());

  // A file that cannot be read: the log and the page, no success.
  Call("WriteFile", {id, topic, dir.path() + "missing.txt"});
  EXPECT_NE(shown_error().find("missing.txt"), std::string::npos);
  Next("CB_batchFailed");
  Call("WriteFile", {id, topic, dir.path()});
  shown_error();
  Next("CB_batchFailed");
  // A FIFO would wait for a writer for ever: refused at once.
  ASSERT_EQ(mkfifo((dir.path() + "fifo").c_str(), 0600), 0);
  Call("WriteFile", {id, topic, dir.path() + "fifo"});
  EXPECT_NE(shown_error(5s).find("not a regular file"), std::string::npos);
  Next("CB_batchFailed");
  program.tasks.Wait();
  EXPECT_NE(dir.Read("cache/log.txt").find("missing.txt"), std::string::npos);

  // A line the cluster cannot take: that line is counted, the others are written.
  std::string huge(2 * 1024 * 1024, 'h');
  EXPECT_EQ(Call("WriteText", {id, topic, "small\r\n" + huge}), Value(1));
  std::string error = shown_error();
  EXPECT_EQ(error.find("批量写入失败，1行数据未写入:"), 0u) << error;
  Next("CB_batchFailed");
  EXPECT_TRUE(engine.CallsNamed("CB_batchDataSuccess").empty());

  // A file whose batches find the connection closed.
  std::string content;
  for (int i = 0; i < 7000; ++i) content += "x\n";
  dir.Write("closed.txt", content);
  EXPECT_EQ(Call("CloseConnect", {id}), Value(1));
  Call("WriteFile", {id, topic, dir.path() + "closed.txt"});
  EXPECT_EQ(Next("CB_batchInit").args[0], Value(7000));
  EXPECT_EQ(shown_error(), std::string("批量写入失败，7000行数据未写入:") + zq::text::Say(zq::text::Id::kNotConnected));
  Next("CB_batchFailed");
  EXPECT_TRUE(engine.CallsNamed("CB_batchFileSuccess").empty());

  // The log keeps each error as it came, one line per failure: the page's text without its
  // words on what was not written.
  program.tasks.Wait();
  std::vector<std::string> reasons, logged;
  for (const auto& text : shown) reasons.push_back(text.substr(text.find(':') + 1));
  std::istringstream log(dir.Read("cache/log.txt"));
  for (std::string line; std::getline(log, line, '\n');) {
    // time, source file, line, then the message up to the CR of the CR LF.
    std::size_t field = 0;
    for (int tabs = 0; tabs < 3 && field != std::string::npos; ++tabs) {
      field = line.find('\t', field + 1);
    }
    if (field != std::string::npos) {
      logged.push_back(line.substr(field + 1, line.size() - field - 2));
    }
  }
  std::sort(reasons.begin(), reasons.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, reasons);
}


TEST_F(ToolsTest, RunsEndThroughTheirErrorPathWhenTheBrokerStopsAndWorkOnceItIsBack) {
  std::string id = OpenOwnBroker("dying");
  std::string topic = Topic(id, 2);
  ASSERT_EQ(test::Shell("printf 'a\\nb\\n' | kcat -b " + std::string(kOwnBroker) + " -t " + topic +
                        " -p 1 -P 2>&1"),
            0);

  // Partition 0 is empty: the viewer runs until something ends it.
  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), ""}), Value(1)) << Errors();
  Next("CB_loadViewerData");
  EXPECT_EQ(Call("OpenConsumer", {id, topic, Unique("group")}), Value(1)) << Errors();
  // The test consumer reads once it has its partitions: a probe it shows says so.
  std::optional<PageCall> probe;
  for (int i = 0; i < 40 && !probe; ++i) {
    ASSERT_EQ(test::Shell("printf 'probe\\n' | kcat -b " + std::string(kOwnBroker) + " -t " +
                          topic + " -p 1 -P 2>&1"),
              0);
    probe = engine.WaitFor("CB_loadConsumerData", 500ms);
  }
  ASSERT_TRUE(probe);

  ASSERT_EQ(OwnBroker("stop"), 0);
  auto stopped = std::chrono::steady_clock::now();
  auto names = NamesUntil("CB_closeConsumer", 1);
  if (std::find(names.begin(), names.end(), "CB_closeViewer") == names.end()) {
    NamesUntil("CB_closeViewer", 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s);
  WaitIdle();
  EXPECT_FALSE(program.viewer.ViewerIsRunning());
  EXPECT_FALSE(program.consumer.ConsumerIsRunning());
  std::vector<std::string> errors;
  for (const auto& call : calls) {
    if (call.name == "error") errors.push_back(std::get<std::string>(call.args[0]));
  }
  EXPECT_EQ(errors.size(), 2u);
  // Both reach the log as every other error does, for the user who sends it for help.
  const std::string log = dir.Read("cache/log.txt");
  for (const auto& error : errors) EXPECT_NE(log.find(error), std::string::npos) << error;
  // The batch writer finds no cluster: the page hears how much was not written.
  calls.clear();
  EXPECT_EQ(Call("WriteText", {id, topic, "x\r\ny"}), Value(1));
  auto failed = Next("error", 40s);
  EXPECT_EQ(std::get<std::string>(failed.args[0]).find("批量写入失败，2行数据未写入:"), 0u)
      << std::get<std::string>(failed.args[0]);
  Next("CB_batchFailed");

  // The broker comes back empty; the open connection finds it again by itself.
  ASSERT_EQ(OwnBroker("start"), 0);
  engine.TakeCalls();
  topic = Topic(id, 1);
  ASSERT_EQ(test::Shell("printf 'c\\n' | kcat -b " + std::string(kOwnBroker) + " -t " + topic +
                        " -P 2>&1"),
            0);
  EXPECT_EQ(Call("OpenViewer", {id, topic, Unique("group"), ""}), Value(1)) << Errors();
  Next("CB_loadViewerData");
  EXPECT_EQ(Call("CloseRole", {id}), Value(Undefined{}));
  program.connections.CloseConnect(id);
  program.tasks.Wait();
  OwnBroker("stop");
}


TEST_F(ToolsTest, AFileBatchInFlightEndsThroughItsErrorPathWhenTheBrokerIsKilled) {
  std::string id = OpenOwnBroker("killed");
  std::string topic = Topic(id, 3);

  // Enough lines that the file is still being sent when the broker goes.
  constexpr int kLines = 2'000'000;
  {
    std::string content;
    content.reserve(kLines * 12);
    for (int i = 0; i < kLines; ++i) {
      content += "line " + std::to_string(1000000 + i).substr(1) + "\n";
    }
    dir.Write("big.txt", content);
  }
  Call("WriteFile", {id, topic, dir.path() + "big.txt"});
  EXPECT_EQ(Next("CB_batchInit").args[0], Value(kLines));
  Next("CB_batchLoading", 60s);
  // Timed from the signal: the script that sends it may take a while to see the node gone.
  auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(OwnBroker("kill"), 0);

  auto names = NamesUntil("CB_batchFailed", 1);
  auto took = std::chrono::steady_clock::now() - killed;
  std::cout << "file batch ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the broker was killed\n";
  EXPECT_LT(took, 30s);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "CB_batchFailed");
  EXPECT_TRUE(std::find(names.begin(), names.end(), "CB_batchFileSuccess") == names.end());
  // What the page heard adds up: acknowledged batches and unwritten lines never exceed the file.
  std::size_t acknowledged = 1;  // the one waited for above
  std::string failure;
  for (const auto& call : calls) {
    if (call.name == "CB_batchLoading") ++acknowledged;
    if (call.name == "error") failure = std::get<std::string>(call.args[0]);
  }
  const std::string head = "批量写入失败，";
  ASSERT_EQ(failure.find(head), 0u) << failure;
  std::size_t not_written = std::stoul(failure.substr(head.size()));
  EXPECT_GT(not_written, 0u);
  EXPECT_LE(acknowledged * 5000 + not_written, std::size_t{kLines}) << failure;
  EXPECT_NE(failure.find("行数据未写入:"), std::string::npos) << failure;

  // The broker comes back (empty): the same action works on the same open connection.
  ASSERT_EQ(OwnBroker("start"), 0);
  engine.TakeCalls();
  calls.clear();
  topic = Topic(id, 3);
  std::string content;
  for (int i = 0; i < 12000; ++i) content += "again\n";
  dir.Write("again.txt", content);
  Call("WriteFile", {id, topic, dir.path() + "again.txt"});
  names = NamesUntil("CB_batchFileSuccess", 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "CB_batchLoading"), 2) << Errors();
  std::string count;
  test::Shell("kcat -b " + std::string(kOwnBroker) + " -t " + topic +
                  " -C -o beginning -e -f 'x' 2>/dev/null",
              &count);
  EXPECT_EQ(count.size(), 12000u);
  program.connections.CloseConnect(id);
  program.tasks.Wait();
  OwnBroker("stop");
}

}  // namespace
}  // namespace zq
