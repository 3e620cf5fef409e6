// Connections and cluster browsing through the native functions, on a real broker.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>
#include <variant>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "main/shutdown.hpp"
#include "modules/connect.hpp"
#include "support/broker.hpp"
#include "support/fake_engine.hpp"
#include "support/native_test.hpp"
#include "support/temp_dir.hpp"
#include "utils/convert.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using nlohmann::json;
using test::FakeEngine;
using test::TempDir;
using test::Unique;

using ConnectTest = test::NativeTest;

// A port that listens but never answers stands for a silent host.
class SilentHost {
 public:
  SilentHost() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no silent host";
    }
    addr_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentHost() { ::close(fd_); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  const std::string& addr() const { return addr_; }

 private:
  int fd_;
  std::string addr_;
};

// Each answer of a test of settings names the request it belongs to, whatever order the answers
// come in: here a silent host's answer comes seconds after that of the test started after it. A
// test the page gave no request keeps the two-argument answer.
TEST_F(ConnectTest, TestAnswersNameTheirRequest) {
  SilentHost silent;
  auto form = [](const std::string& addr) {
    return json{{"name", "tried"}, {"addr", addr}, {"version", ""}, {"label", ""}}.dump();
  };
  engine.TakeCalls();
  EXPECT_EQ(Call("TestConnect", {"", form(silent.addr()), "7"}), Value(std::int32_t{1}));
  EXPECT_EQ(Call("TestConnect", {"", form(test::SingleBroker()), "8"}), Value(std::int32_t{1}));
  auto first = engine.WaitFor("CB_testConnect", std::chrono::seconds(30));
  auto second = engine.WaitFor("CB_testConnect", std::chrono::seconds(30));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->args,
            (std::vector<Value>{std::int32_t{1}, std::string("连接成功"), std::string("8")}));
  ASSERT_EQ(second->args.size(), 3u);
  EXPECT_EQ(second->args[0], Value(std::int32_t{0}));
  EXPECT_EQ(second->args[2], Value(std::string("7")));

  EXPECT_EQ(Call("TestConnect", {"", form(test::SingleBroker())}), Value(std::int32_t{1}));
  auto unnamed = engine.WaitFor("CB_testConnect", std::chrono::seconds(30));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->args, (std::vector<Value>{std::int32_t{1}, std::string("连接成功")}));
}

// A connection's schema registry: the dialog gets it back without its password, the open sets up
// the record's Registry with the kept password (none for a connection without one), and a test
// against a registry nothing listens on tells the registry's failure, not the cluster's.
TEST_F(ConnectTest, ARegistryIsSetUpOnTheOpenAndTriedByTheTest) {
  const std::string nowhere = "http://127.0.0.1:9/";
  json form = {{"name", Unique("registry")}, {"addr", test::SingleBroker()}, {"version", ""},
               {"label", ""}, {"protocol", "PLAINTEXT"}, {"registryUrl", nowhere},
               {"registryUser", "bob"}, {"registryPassword", "registry-secret"},
               {"registryVerifyHost", "0"}, {"secretStore", "file"}};
  std::string id = Text("CreateConnect", {"", form.dump()});
  ASSERT_FALSE(id.empty()) << Errors();
  program.connections.WaitForOpenTasks();
  EXPECT_EQ(Text("GetConnectRegistry", {id}),
            R"({"Url":"http://127.0.0.1:9/","User":"bob","CaFile":"","VerifyHost":false})");
  EXPECT_EQ(Text("GetConnectSecurity", {id}).find("registry-secret"), std::string::npos);

  // Opened, the record has the registry with the password from where it was kept.
  program.secrets.ForgetRemembered(id, config::SecretKind::kRegistryPassword);
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  auto record = program.connections.FindClient(id);
  ASSERT_TRUE(record && record->Registry);
  const modules::RegistrySettings& settings = record->Registry->Settings();
  EXPECT_EQ(std::tie(settings.url, settings.user, settings.password, settings.ca_file, settings.verify_host),
            // The registry client keeps its base without the trailing "/".
            std::make_tuple(std::string("http://127.0.0.1:9"), std::string("bob"), std::string("registry-secret"), std::string(), false));
  std::string plain = OpenSingle();
  ASSERT_TRUE(program.connections.FindClient(plain));
  EXPECT_FALSE(program.connections.FindClient(plain)->Registry);

  // The cluster connects and the registry is refused: the registry's failure; without a user
  // nothing is looked up.
  const std::string unreachable = text::Say(text::Id::kRegistryUnreachable, {""});
  const std::string registry_failed = text::Say(text::Id::kRegistryTestFailed, {unreachable});
  form.erase("registryPassword");
  json anonymous = form;
  anonymous.erase("registryUser");
  json cluster_down = form;
  cluster_down["addr"] = "127.0.0.1:1";
  struct Case {
    const char* what;
    std::string tested_as;  // the saved connection whose password stands in, or ""
    json form;
    std::string starts;
    std::string holds;
  };
  const Case cases[] = {
      {"the saved password", id, form, registry_failed, ""},
      {"no user", "", anonymous, registry_failed, ""},
      {"both down: each is named", "", cluster_down, "", "\n" + unreachable},
      {"no registry", "", json{{"name", "n"}, {"addr", test::SingleBroker()}}, text::Say(text::Id::kConnected), ""},
  };
  engine.TakeCalls();
  for (const auto& c : cases) {
    EXPECT_EQ(Call("TestConnect", {c.tested_as, c.form.dump(), c.what}), Value(std::int32_t{1}));
    auto tested = engine.WaitFor("CB_testConnect", std::chrono::seconds(60));
    ASSERT_TRUE(tested) << c.what;
    ASSERT_EQ(tested->args.size(), 3u) << c.what;
    const bool ok = c.what == std::string("no registry");
    EXPECT_EQ(tested->args[0], Value(std::int32_t{ok ? 1 : 0})) << c.what;
    const std::string said = std::get<std::string>(tested->args[1]);
    EXPECT_TRUE(said.starts_with(c.starts)) << c.what << ": " << said;
    EXPECT_NE(said.find(c.holds), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(tested->args[2], Value(std::string(c.what)));
  }
}

// librdkafka's mock cluster of one broker: it stages what a real broker will not hold still for.
class MockCluster {
 public:
  MockCluster() {
    char errstr[256];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    // The handle only carries the mock cluster; its warning about having no brokers is noise.
    rd_kafka_conf_set(conf, "log_level", "3", errstr, sizeof errstr);
    rk_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    if (rk_ == nullptr) ADD_FAILURE() << errstr;
    if (rk_ != nullptr) cluster_ = rd_kafka_mock_cluster_new(rk_, 1);
    if (cluster_ == nullptr) ADD_FAILURE() << "no mock cluster";
  }
  ~MockCluster() {
    if (cluster_ != nullptr) rd_kafka_mock_cluster_destroy(cluster_);
    if (rk_ != nullptr) rd_kafka_destroy(rk_);
  }
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  rd_kafka_mock_cluster_t* get() const { return cluster_; }
  std::string addr() const { return rd_kafka_mock_cluster_bootstraps(cluster_); }

 private:
  rd_kafka_t* rk_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
};

TEST_F(ConnectTest, OpenReopenCloseAndDelete) {
  std::string id = OpenSingle();
  auto first = program.connections.FindClient(id);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Admin);

  // Opening again reports it open at once, with the same client.
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  EXPECT_EQ(program.connections.FindClient(id)->Client, first->Client);
  EXPECT_EQ(Text("GetConnectConfig", {id}), "null");

  EXPECT_EQ(Call("CloseConnect", {id}), Value(std::int32_t{1}));
  EXPECT_FALSE(program.connections.FindClient(id));
  for (const char* name : {"GetTopics", "GetBrokers", "GetGroups", "GetConnectConfig"}) {
    EXPECT_EQ(Call(name, {id}), Value(Undefined{})) << name;
    EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kNotConnected)) << name;
  }
  EXPECT_EQ(Call("GetPartitions", {id, "t"}), Value(Undefined{}));
  EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kNotConnected));
  EXPECT_EQ(Call("CloseConnect", {id}), Value(std::int32_t{1}));

  Open(id);
  EXPECT_EQ(Call("DeleteConnect", {id}), Value(std::int32_t{1}));
  EXPECT_FALSE(program.connections.FindClient(id));
  EXPECT_EQ(dir.Read("config.ini").find(id), std::string::npos);
  EXPECT_EQ(json::parse(Text("GetConnectList", {})).count(id), 0u);
}

TEST_F(ConnectTest, TwoOpensInFlightLeaveOneClient) {
  std::string id = Save(Unique("twice"), test::SingleBroker());
  EXPECT_EQ(Call("OpenConnect", {id}), Value(std::int32_t{1}));
  EXPECT_EQ(Call("OpenConnect", {id}), Value(std::int32_t{1}));
  program.connections.WaitForOpenTasks();
  ASSERT_TRUE(engine.WaitFor("CB_openConnect"));
  ASSERT_TRUE(engine.WaitFor("CB_openConnect"));
  auto record = program.connections.FindClient(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Client.use_count(), 2);  // the registry and this copy
}

TEST_F(ConnectTest, SavingMakesIdsFromNamesAndKeepsFieldsAsTyped) {
  EXPECT_EQ(Save("abc", "h1:1,,h2:2, h3:3", "V0.10.1.0"), "00150983c");
  EXPECT_EQ(Save("", "h:1"), "41d8cd98f");
  EXPECT_EQ(Text("GetConnectInfo", {"00150983c"}),
            R"({"Addr":"h1:1,,h2:2, h3:3","Id":"00150983c","Label":"测试环境","Name":"abc",)"
            R"("Version":"V0_10_1_0"})");
  EXPECT_EQ(json::parse(Text("GetConnectList", {}))["00150983c"]["Addr"],
            json({"h1:1", "", "h2:2", " h3:3"}));
  // The same name again gives the same id and replaces the fields.
  EXPECT_EQ(Save("abc", "other:9"), "00150983c");
  EXPECT_EQ(json::parse(Text("GetConnectList", {}))["00150983c"]["Addr"], json({"other:9"}));
  // Not a JSON object: all four fields empty.
  EXPECT_EQ(Text("CreateConnect", {"", "[1,2]"}), "41d8cd98f");
  EXPECT_EQ(Text("CreateConnect", {"", R"({"name": 5, "addr": "x:1"})"}), "41d8cd98f");
  EXPECT_EQ(program.config.FindSavedConnect("41d8cd98f")->Addr, std::vector<std::string>{"x:1"});
}

TEST_F(ConnectTest, UnreachableOrMalformedBrokersFailWithoutARecord) {
  SilentHost silent;
  const std::string addresses[] = {"127.0.0.1:1",     "not a broker", "", ",,",
                                   "127.0.0.1:99999", silent.addr()};
  for (const std::string& addr : addresses) {
    std::string id = Save(Unique("down"), addr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(id), std::vector<Value>{std::int32_t{0}}) << '"' << addr << '"';
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(12)) << addr;
    EXPECT_FALSE(program.connections.FindClient(id)) << addr;
    EXPECT_EQ(Call("CloseConnect", {id}), Value(std::int32_t{1}));
  }
  // An id with no saved connection.
  EXPECT_EQ(Open("nosuchid1"), std::vector<Value>{std::int32_t{0}});
}

TEST_F(ConnectTest, TopicsAreSortedByBytes) {
  std::string id = OpenSingle();
  std::string run = Unique("sort");
  for (const std::string name : {"b", "a", "B"}) {
    EXPECT_EQ(Call("CreateTopic", {id, name + run}), Value(std::int32_t{1})) << Errors();
  }
  auto topics = json::parse(Text("GetTopics", {id})).get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(topics.begin(), topics.end()));
  auto at = [&](const std::string& name) {
    return std::find(topics.begin(), topics.end(), name + run) - topics.begin();
  };
  EXPECT_LT(at("B"), at("a"));
  EXPECT_LT(at("a"), at("b"));
  EXPECT_LT(at("b"), static_cast<long>(topics.size()));
}

TEST_F(ConnectTest, PartitionsShowRealOffsets) {
  std::string id = OpenSingle();
  std::string topic = Unique("sized");
  ASSERT_EQ(Call("CreateTopic", {id, topic}), Value(std::int32_t{1})) << Errors();
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back("message " + std::to_string(i));
  test::Produce(test::SingleBroker(), topic, lines);
  auto rows = json::parse(Text("GetPartitions", {id, topic}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(),
            R"({"DataSize":20,"Id":0,"Leader":")" + test::SingleBroker() +
                R"(","OffsetNewest":20,"OffsetOldest":0,"Replicas":[1]})");

  EXPECT_EQ(Call("GetPartitions", {id, Unique("missing")}), Value(Undefined{}));
  EXPECT_NE(Errors().find("Unknown topic"), std::string::npos);
  // Browsing never creates the topic it looks at.
  EXPECT_EQ(Text("GetTopics", {id}).find("missing"), std::string::npos);
}

// Names the cluster refuses come back with its own text; a NUL byte, which would cut a name down
// to another one on its way into the client, is refused before anything is sent.
TEST_F(ConnectTest, HostileTopicNamesAreRefusedWithAReason) {
  std::string id = OpenSingle();
  const std::string run = Unique("");
  const std::string cut = "cut" + run;  // what a NUL byte would leave of the name
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"bad name!", "'bad name!'"},
      {"<img src=x onerror=alert(1)>", "'<img src=x onerror=alert(1)>'"},
      // The broker answers with the name it could not decode, which the client cannot parse.
      {"bad\xff\xfeutf8", "Bad message format"},
      {std::string(250, 'x'), "max allowed length 249"},
      {cut + std::string(1, '\0') + "rest", "topic name holds a NUL byte"},
  };
  for (const auto& c : cases) {
    engine.TakeCalls();
    EXPECT_EQ(Call("CreateTopic", {id, c.name}), Value(Undefined{})) << c.name;
    std::string error = Errors();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  // Nor does a message or a run meant for such a name reach the cut one.
  engine.TakeCalls();
  std::string nul = cut + std::string(1, '\0') + "rest";
  Call("OpenProducer", {id, nul, "k", "v"});
  EXPECT_NE(Errors().find("生产失败，请检查版本设置是否正确:topic name holds a NUL byte"),
            std::string::npos);
  EXPECT_EQ(Call("OpenViewer", {id, nul, Unique("group"), ""}), Value(Undefined{}));
  // Its partitions cannot be read under that name, so it holds nothing to view.
  EXPECT_NE(Errors().find("该topic中没有数据"), std::string::npos);
  EXPECT_EQ(Call("OpenConsumer", {id, cut, std::string("group\0cut", 9)}), Value(Undefined{}));
  EXPECT_NE(Errors().find("group.id holds a NUL byte"), std::string::npos);
  EXPECT_EQ(Text("GetTopics", {id}).find(cut), std::string::npos);
}

TEST_F(ConnectTest, GroupsAreListedOnceAGroupHasCommitted) {
  std::string id = OpenSingle();
  std::string topic = Unique("grouped");
  std::string group = Unique("group");
  test::Produce(test::SingleBroker(), topic, {"one"});
  ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -G " + group +
                        " -X auto.offset.reset=earliest -c 1 -e " + topic + " >/dev/null 2>&1"),
            0);
  auto groups = json::parse(Text("GetGroups", {id})).get<std::vector<std::string>>();
  EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end());
}

// The three-node tests take the cluster as whole from the start: every node, asked alone, lists
// all three brokers (a node that has not yet learnt of the others answers with fewer).
TEST_F(ConnectTest, EveryNodeOfTheThreeNodeClusterListsAllThree) {
  for (const std::string& node : Split(test::ThreeBrokers(), ',')) {
    std::string out;
    ASSERT_EQ(test::Shell("kcat -b " + node + " -L -J -m 5 2>/dev/null", &out), 0) << node;
    auto metadata = json::parse(out, nullptr, false);
    ASSERT_TRUE(metadata.is_object()) << node << ": " << out;
    EXPECT_EQ(metadata["brokers"].size(), 3u) << node << ": " << out;
  }
}

TEST_F(ConnectTest, ThreeNodeClusterBrokersAndReplicatedTopics) {
  std::string id = Save(Unique("three"), test::ThreeBrokers());
  ASSERT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  auto brokers = json::parse(Text("GetBrokers", {id}));
  ASSERT_EQ(brokers.size(), 3u);
  std::set<std::string> ids;
  for (const auto& broker : brokers) {
    ids.insert(broker["Id"].get<std::string>());
    EXPECT_NE(test::ThreeBrokers().find(broker["Addr"].get<std::string>()), std::string::npos);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));

  std::string topic = Unique("replicated");
  ASSERT_EQ(Call("CreateTopic", {id, topic}), Value(std::int32_t{1})) << Errors();
  auto rows = json::parse(Text("GetPartitions", {id, topic}));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["Replicas"].size(), 3u) << row.dump();
    EXPECT_EQ(row["DataSize"], 0);
    EXPECT_NE(row["Leader"], "");
  }
}

// A cluster whose partition has lost its leader.
TEST_F(ConnectTest, APartitionWithoutALeaderHasAnUnknownSizeNotADifference) {
  MockCluster mock;
  rd_kafka_mock_cluster_t* cluster = mock.get();
  ASSERT_TRUE(cluster);
  ASSERT_EQ(rd_kafka_mock_topic_create(cluster, "leaderless", 2, 1), RD_KAFKA_RESP_ERR_NO_ERROR);
  ASSERT_EQ(rd_kafka_mock_partition_set_leader(cluster, "leaderless", 1, -1),
            RD_KAFKA_RESP_ERR_NO_ERROR);

  std::string id = Save(Unique("mock"), mock.addr());
  ASSERT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id})) << Errors();
  auto rows = json::parse(Text("GetPartitions", {id, "leaderless"}));
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[1]["Leader"], "");
  EXPECT_EQ(rows[1]["OffsetNewest"], -1);
  EXPECT_EQ(rows[1]["DataSize"], -1) << rows.dump();
  EXPECT_EQ(rows[0]["DataSize"], 0) << rows.dump();
  // Nothing known to read: the viewer says so rather than starting on a guess.
  EXPECT_EQ(Call("OpenViewer", {id, "leaderless", Unique("group"), ""}), Value(Undefined{}));
  EXPECT_NE(Errors().find("该topic中没有数据"), std::string::npos);

  program.connections.CloseConnect(id);
}

// A saved version the dialog does not offer (from a hand-edited or imported file) comes back
// from an edit in the dialog's form, points for underscores; left so, it stays as it was saved.
TEST_F(ConnectTest, EditingKeepsASavedVersionLeftAsShown) {
  struct Case {
    const char* saved;   // in config.ini before the edit
    const char* chosen;  // what the dialog sends
    const char* stored;  // in config.ini after it
  };
  const Case cases[] = {
      {"V3_9_1_0", "V3.9.1.0", "V3_9_1_0"}, {"3.9.1.0", "3.9.1.0", "3.9.1.0"},
      {"V2.6.0.0", "V2.6.0.0", "V2.6.0.0"}, {"3.9.1.0", "V2.6.0.0", "V2_6_0_0"},
      {"3.9.1.0", "", ""},                  {"V2_6_0_0", "V2.6.0.0", "V2_6_0_0"},
      {"", "V0.10.1.0", "V0_10_1_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " -> " + c.chosen);
    ASSERT_TRUE(program.config.SaveConnect("edited", {"e", "h:1", c.saved, ""}));
    json form = {{"name", "e"}, {"addr", "h:1"}, {"version", c.chosen}, {"label", ""}};
    EXPECT_EQ(Text("CreateConnect", {"edited", form.dump()}), "edited");
    EXPECT_NE(dir.Read("config.ini").find(std::string("Version = ") + c.stored + "\r\n"),
              std::string::npos);
    EXPECT_EQ(program.config.FindSavedConnect("edited")->Version, GetKafkaVersion(c.stored));
  }

  // Opened, a connection whose version is not in the table announces none: the client's own
  // defaults ask the broker.
  std::string id = Save(Unique("newer"), test::SingleBroker(), "V3.9.1.0");
  EXPECT_NE(dir.Read("config.ini").find("Version = V3_9_1_0\r\n"), std::string::npos);
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  auto record = program.connections.FindClient(id);
  ASSERT_TRUE(record && record->Admin);
  for (const auto& [name, value] : record->Client->Settings()) {
    EXPECT_NE(name, "broker.version.fallback") << value;
    EXPECT_NE(name, "api.version.request") << value;
  }
  EXPECT_EQ(json::parse(Text("GetBrokers", {id})).size(), 1u);
}

TEST_F(ConnectTest, OldVersionOpensWithoutAdmin) {
  std::string id = Save(Unique("old"), test::SingleBroker(), "V0.9.0.0");
  EXPECT_EQ(Call("OpenConnect", {id}), Value(std::int32_t{1}));
  auto warning = engine.WaitFor("warning");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->args,
            std::vector<Value>{std::string("连接成功，但管理模块连接失败，请检查版本选择是否正确")});
  auto opened = engine.WaitFor("CB_openConnect");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->args, (std::vector<Value>{std::int32_t{1}, id}));
  EXPECT_EQ(Text("GetGroups", {id}), "null");
  EXPECT_EQ(Call("CreateTopic", {id, Unique("refused")}), Value(Undefined{}));
  EXPECT_EQ(Errors(), "当前kafka版本不支持此功能");
  EXPECT_NE(Text("GetTopics", {id}), "");
  EXPECT_EQ(json::parse(Text("GetBrokers", {id})).size(), 1u);
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// A broker of its own, stopped and started again while a connection is open.
TEST_F(ConnectTest, BrokerThatDiesFailsLaterCallsAndANewOpenWorksOnceItIsBack) {
  const std::string script = test::SourceDir() + "/tests/kafka/broker";
  const std::string run = " --port 39292 --dir /tmp/zq-test-broker-dying";
  ASSERT_EQ(test::Shell(script + " start" + run + " >/dev/null"), 0);
  std::string id = Save(Unique("dying"), "127.0.0.1:39292");
  ASSERT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  ASSERT_NE(Text("GetTopics", {id}), "");

  ASSERT_EQ(test::Shell(script + " stop" + run + " 2>/dev/null"), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("GetTopics", {id}), Value(Undefined{}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(Call("GetPartitions", {id, "t"}), Value(Undefined{}));
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(Text("GetBrokers", {id}), "[]");
  EXPECT_EQ(Text("GetGroups", {id}), "[]");
  EXPECT_EQ(Call("CloseConnect", {id}), Value(std::int32_t{1}));

  ASSERT_EQ(test::Shell(script + " start" + run + " >/dev/null"), 0);
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  EXPECT_NE(Text("GetTopics", {id}), "");
  program.connections.CloseConnect(id);
  test::Shell(script + " stop" + run + " 2>/dev/null");
}

TEST_F(ConnectTest, ShutdownClosesEveryOpenConnection) {
  std::string first = OpenSingle();
  std::string second = OpenSingle();
  testing::internal::CaptureStdout();
  ShutdownConnections(program);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(program.connections.OpenIds().empty());
  EXPECT_NE(out.find("[" + first + " 关闭完成]\n"), std::string::npos);
  EXPECT_NE(out.find("[" + second + " 关闭完成]\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("[关闭完成]\n")) << out;
  // Nothing open: nothing written.
  testing::internal::CaptureStdout();
  ShutdownConnections(program);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Shutdown abandons an open still in flight rather than waiting for it: a silent host would hold
// the process for the open's 5 s metadata wait, and a late answer would file a connection the
// page never saw open, only for shutdown to close it and say so.
TEST_F(ConnectTest, ShutdownAbandonsOpensInFlight) {
  SilentHost silent;
  MockCluster late;
  ASSERT_TRUE(late.get());
  // Every answer 200 ms late (the open's metadata requests give up after 250 ms each): the open
  // succeeds after a few round trips.
  ASSERT_EQ(rd_kafka_mock_broker_set_rtt(late.get(), 1, 200), RD_KAFKA_RESP_ERR_NO_ERROR);
  struct Case {
    const char* host;
    std::string addr;
  };
  const Case cases[] = {{"silent", silent.addr()}, {"late", late.addr()}};
  for (const auto& c : cases) {
    std::string id = Save(Unique(c.host), c.addr);
    engine.TakeCalls();
    EXPECT_EQ(Call("OpenConnect", {id}), Value(std::int32_t{1}));
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    ShutdownConnections(program);
    auto took = std::chrono::steady_clock::now() - start;
    // The abandoned open ends on its own; nothing of it is filed, written or shown.
    program.connections.WaitForOpenTasks();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::seconds(2)) << c.host;
    EXPECT_EQ(out, "") << c.host;
    EXPECT_FALSE(program.connections.FindClient(id)) << c.host;
    EXPECT_TRUE(engine.TakeCalls().empty()) << c.host;
  }
  // Opens started after a shutdown go on as usual.
  std::string id = Save(Unique("after"), late.addr());
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  EXPECT_TRUE(program.connections.FindClient(id));
}

}  // namespace
}  // namespace zq
