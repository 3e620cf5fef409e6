// Message headers on the real broker: what the viewer's rows carry, what its header conditions
// select, and what the test producer sends.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/kafka.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using kafka::Header;
using nlohmann::json;
using Headers = std::vector<Header>;

struct Sent {
  std::string value;
  Headers headers;
};

class HeadersTest : public test::NativeTest {
 protected:
  void TearDown() override {
    program.viewer.StopViewer();
    NativeTest::TearDown();
  }

  // A topic of one partition whose offsets can be read before this returns.
  std::string Topic(const std::string& id) {
    std::string name = test::Unique("headers");
    auto record = program.connections.FindClient(id);
    if (!record || !record->Admin) {
      ADD_FAILURE() << "no open connection with an admin under " << id;
      return name;
    }
    EXPECT_TRUE(record->Admin->CreateTopic(name, 1, 1));
    for (int i = 0; i < 100 && record->Client->Offset(name, 0, kafka::kNewest) < 0; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    return name;
  }

  // Writes the messages to partition 0 in order through librdkafka itself, so that what the
  // viewer reads does not depend on the program's own producer; allows messages of a few MB.
  static void ProduceRaw(const std::string& topic, const std::vector<Sent>& messages) {
    char error[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    ASSERT_EQ(rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), error,
                                sizeof error),
              RD_KAFKA_CONF_OK);
    ASSERT_EQ(rd_kafka_conf_set(conf, "message.max.bytes", "8000000", error, sizeof error),
              RD_KAFKA_CONF_OK);
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, error, sizeof error);
    ASSERT_NE(rk, nullptr) << error;
    for (const auto& message : messages) {
      rd_kafka_headers_t* headers = nullptr;
      if (!message.headers.empty()) {
        headers = rd_kafka_headers_new(message.headers.size());
        for (const auto& h : message.headers) {
          rd_kafka_header_add(headers, h.name.data(), static_cast<ssize_t>(h.name.size()),
                              h.value ? h.value->data() : nullptr,
                              h.value ? static_cast<ssize_t>(h.value->size()) : 0);
        }
      }
      auto err = rd_kafka_producev(
          rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(0),
          RD_KAFKA_V_VALUE(const_cast<char*>(message.value.data()), message.value.size()),
          RD_KAFKA_V_HEADERS(headers), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
      EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
      // A message that was not queued has left its headers to the caller.
      if (err && headers != nullptr) rd_kafka_headers_destroy(headers);
      // Each message is delivered before the next is queued, so the order holds.
      EXPECT_EQ(rd_kafka_flush(rk, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
    }
    rd_kafka_destroy(rk);
  }

  // One run of the viewer to its end: the rows it handed to the page, parsed, oldest first.
  std::vector<json> ViewerRows(const std::string& id, const std::string& topic,
                               const std::string& conditions) {
    std::vector<json> rows;
    EXPECT_EQ(Call("OpenViewer", {id, topic, test::Unique("group"), conditions}),
              Value(std::int32_t{1}))
        << Errors();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (bool closed = false; !closed && std::chrono::steady_clock::now() < deadline;) {
      engine.RunPending();
      for (auto& call : engine.TakeCalls()) {
        if (call.name == "CB_loadViewerData") {
          rows.push_back(json::parse(std::get<std::string>(call.args[0])));
        } else if (call.name == "CB_closeViewer") {
          closed = true;
        } else if (call.name == "errorBox" || call.name == "error") {
          ADD_FAILURE() << std::get<std::string>(call.args[0]);
        }
      }
      if (!closed) std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 300 && program.viewer.ViewerIsRunning(); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return rows;
  }

  // The "headers" of the messages of a topic as kcat reads them, oldest first: name and value
  // pairs, a null value as JSON null.
  static std::vector<json> KcatHeaders(const std::string& topic, int count) {
    std::string out;
    EXPECT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic +
                              " -C -o beginning -e -J -c " + std::to_string(count) +
                              " 2>/dev/null",
                          &out),
              0);
    std::vector<json> headers;
    for (std::size_t start = 0; start < out.size();) {
      auto end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      auto message = json::parse(line);
      headers.push_back(message.contains("headers") ? message["headers"] : json::array());
    }
    return headers;
  }
};

// The JSON a row carries for headers: [{"Name","Value"}...] with null for a null value.
json RowHeaders(const Headers& headers) {
  json out = json::array();
  for (const auto& h : headers) {
    out.push_back({{"Name", h.name}, {"Value", h.value ? json(*h.value) : json(nullptr)}});
  }
  return out;
}

TEST_F(HeadersTest, ViewerRowsCarryHeadersAndHeaderConditionsSelectRows) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  std::string big(1024 * 1024, 'h');
  big.replace(0, 5, "START");
  big.replace(big.size() - 3, 3, "END");
  const std::vector<Sent> sent = {
      {"plain", {}},
      {"ordered", {{"k", "1"}, {"k", "2"}, {"z", "3"}, {"k", "1"}}},
      {"nulls", {{"n", std::nullopt}, {"e", ""}}},
      {"binary", {{"bin", std::string("\0\xff\xfe" "A", 4)}}},
      {"big", {{"big", big}}},
      {"markup", {{"<b>x</b>", "<img src=x onerror=alert(1)>&amp;"}}},
  };
  ProduceRaw(topic, sent);

  auto rows = ViewerRows(id, topic, "");
  std::sort(rows.begin(), rows.end(),
            [](const json& a, const json& b) { return a["Offset"] < b["Offset"]; });
  ASSERT_EQ(rows.size(), sent.size());
  // A row without headers keeps the form it always had.
  EXPECT_EQ(rows[0].size(), 5u);
  EXPECT_FALSE(rows[0].contains("Headers"));
  EXPECT_EQ(rows[1]["Headers"], RowHeaders(sent[1].headers));
  EXPECT_EQ(rows[2]["Headers"], RowHeaders(sent[2].headers));
  EXPECT_TRUE(rows[2]["Headers"][0]["Value"].is_null());
  EXPECT_EQ(rows[2]["Headers"][1]["Value"], "");
  // Bytes that are no UTF-8 reach the page as U+FFFD, as in values; a NUL stays.
  EXPECT_EQ(rows[3]["Headers"][0]["Value"], std::string("\0\xEF\xBF\xBD\xEF\xBF\xBD" "A", 8));
  EXPECT_EQ(rows[4]["Headers"][0]["Value"], big);
  EXPECT_EQ(rows[5]["Headers"], RowHeaders(sent[5].headers));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["Value"], sent[i].value);
  // The detail value and the export are values only.
  EXPECT_EQ(Text("GetViewerData", {"0", "1"}), "ordered");
  EXPECT_EQ(Call("OutputViewerData", {dir / "export.txt"}), Value(std::int32_t{1})) << Errors();
  auto exported = dir.Read("export.txt");
  EXPECT_EQ(exported.find("START"), std::string::npos);
  EXPECT_EQ(exported.size(), std::string("plain ordered nulls binary big markup ").size());

  struct Case {
    const char* conditions;
    std::vector<std::string> values;  // of the rows it selects, oldest first
  };
  const Case cases[] = {
      {"header:k=2", {"ordered"}},
      {"header:K && header:z=3", {"ordered"}},
      {"header:n", {"nulls"}},
      {"header:e=", {"nulls"}},
      {"header:n= && nulls", {}},
      {"header:big=hhhend && b", {"big"}},
      {"header:<b>x</b>=ONERROR", {"markup"}},
      {"header:bin", {"binary"}},
      {"r", {"ordered", "binary", "markup"}},  // a value condition as before
  };
  for (const auto& c : cases) {
    std::vector<std::string> values;
    auto selected = ViewerRows(id, topic, c.conditions);
    std::sort(selected.begin(), selected.end(),
              [](const json& a, const json& b) { return a["Offset"] < b["Offset"]; });
    for (const auto& row : selected) values.push_back(row["Value"]);
    EXPECT_EQ(values, c.values) << c.conditions;
  }
}

// The consumer reads the headers of the messages its select takes, and hands out the others too,
// marked and without headers, so that a reader still sees every offset.
TEST_F(HeadersTest, ConsumerReadsHeadersOfSelectedMessagesOnly) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  const std::vector<Sent> sent = {
      {"skip", {{"a", "1"}}}, {"take", {{"b", "2"}, {"b", std::nullopt}}}, {"take none", {}}};
  ProduceRaw(topic, sent);
  auto consumer = kafka::Consumer::Open(
      {test::SingleBroker()}, test::Unique("g"), {topic}, {},
      {.auto_commit = false,
       .from_oldest = true,
       .partition_ends = false,
       .commit_before_join = {},
       .select = [](const kafka::Message& m) { return m.value.starts_with("take"); },
       .keep = {}});
  ASSERT_TRUE(consumer) << consumer.error();
  std::vector<kafka::Message> read;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    for (auto& event : (*consumer)->NextBatch(100ms, 100)) {
      if (auto* m = std::get_if<kafka::Message>(&event)) read.push_back(std::move(*m));
    }
  }
  ASSERT_EQ(read.size(), sent.size());
  EXPECT_FALSE(read[0].selected);
  EXPECT_TRUE(read[0].headers.empty());
  EXPECT_TRUE(read[1].selected);
  EXPECT_EQ(read[1].headers, sent[1].headers);
  EXPECT_TRUE(read[2].selected);
  EXPECT_TRUE(read[2].headers.empty());
  EXPECT_TRUE((*consumer)->Close());
}

TEST_F(HeadersTest, TestProducerSendsTheHeadersFieldInOrder) {
  std::string id = OpenSingle();
  std::string topic = Topic(id);
  auto answer = json::parse(Text("OpenProducerWithHeaders",
                                 {id, topic, "k", "with", "a=1\r\na=2\nempty=\n\nx\\=y=v=w"}));
  EXPECT_EQ(answer["Offset"], 0);
  // Blank lines only: no headers, as without the field.
  EXPECT_EQ(
      json::parse(Text("OpenProducerWithHeaders", {id, topic, "k", "blank", "\n \n"}))["Offset"],
      1);
  EXPECT_EQ(json::parse(Text("OpenProducer", {id, topic, "k", "without"}))["Offset"], 2);
  // A malformed line sends nothing and says which line it is.
  EXPECT_EQ(Call("OpenProducerWithHeaders", {id, topic, "k", "bad", "a=1\nnovalue"}),
            Value(Undefined{}));
  EXPECT_EQ(Errors(), "消息头第2行格式不对：缺少“=”，每行应为 名称=值");

  auto headers = KcatHeaders(topic, 3);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0], json::parse(R"(["a","1","a","2","empty","","x=y","v=w"])"));
  EXPECT_EQ(headers[1], json::array());
  EXPECT_EQ(headers[2], json::array());
  EXPECT_EQ(program.connections.FindClient(id)->Client->Offset(topic, 0, kafka::kNewest), 3);
}

}  // namespace
}  // namespace zq
