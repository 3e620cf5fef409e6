/*
 * Provides the tests with Kafka brokers and a schema registry, and with helpers that look at a
 * cluster without going through the program's own native calls. A shared server is looked up on
 * first use: an environment variable can point to a running one, otherwise a script starts it, and
 * the result is kept for the process. Globals record what was started here, and the test
 * environments read them at the end to stop just those servers. If a shared server cannot be had,
 * the process aborts. The helpers run command-line tools through Shell or use a Kafka client
 * directly, and OwnBroker gives a test a broker of its own.
 */
#include "support/broker.hpp"

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "modules/kafka.hpp"
#include "support/temp_dir.hpp"

namespace zq::test {

// The one file that carries the checkout's path, so that the other files of the tests compile to
// the same objects in every checkout (the compiler cache shares them).
const std::string& SourceDir() {
  // A local static is built on the first call, so kScript can use it while globals are still being
  // initialised.
  static const std::string dir = ZQ_SOURCE_DIR;
  return dir;
}

namespace {

const std::string kScript = SourceDir() + "/tests/kafka/broker";

// An empty bootstrap means not looked up yet. A cluster given by the environment has a bootstrap
// but no port.
struct Cluster {
  std::string bootstrap;
  std::string port;  // set when these tests started it
};

// Guards the first lookup of single, three and secure. It stays held while the script runs, so a
// second thread waits for the broker instead of starting another.
std::mutex lock;
Cluster single, three;
std::string started_registry;  // the directory of a registry these tests started

std::string Start(const std::string& port, int nodes) {
  std::string out;
  // The directory is named after the port, and StopBrokers builds the same name to stop the
  // broker, so the two must change together.
  int status = Shell(kScript + " start --port " + port + " --nodes " + std::to_string(nodes) +
                         " --dir /tmp/zq-test-broker-" + port,
                     &out);
  if (status != 0) {
    ADD_FAILURE() << "could not start the test broker";
    // ADD_FAILURE only records the failure; without the abort each later test would try the start
    // again.
    std::abort();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The address is the last line: "starting\nhost:1" gives "host:1". For a single line rfind gives
  // npos, and npos + 1 is 0, so the whole text is returned.
  return out.substr(out.rfind('\n') + 1);
}

// The reference stays valid because it points into a global that is not changed once filled.
const std::string& Get(Cluster& cluster, const char* env, const char* port, int nodes) {
  std::lock_guard guard(lock);
  if (cluster.bootstrap.empty()) {
    // A variable that is set but empty counts as not set.
    if (const char* given = std::getenv(env); given != nullptr && *given != '\0') {
      cluster.bootstrap = given;
    } else {
      cluster.bootstrap = Start(port, nodes);
      cluster.port = port;
    }
  }
  return cluster.bootstrap;
}

class StopBrokers : public ::testing::Environment {
 public:
  // Runs once after the last test. Servers given by the environment or never asked for left their
  // entries empty, so no stop command is run for them.
  void TearDown() override {
    if (!started_registry.empty())
      Shell(SourceDir() + "/tests/registry/registry stop --dir " + started_registry);
    for (Cluster* cluster : {&single, &three}) {
      if (!cluster->port.empty()) {
        Shell(kScript + " stop --dir /tmp/zq-test-broker-" + cluster->port);
      }
    }
  }
};

// The initialiser registers the environment before main runs the tests. GoogleTest owns the object
// from then on, so it must not be deleted here.
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopBrokers);

// The secure node, read from the "name=value" lines of broker start --secure.
struct SecureNode {
  SecureBroker broker;
  std::string port;  // set when these tests started it
  // Set last, so it is true only when every field has been read.
  bool ready = false;
};

SecureNode secure;

// Lines without "=" and names not in the table are ignored, so the script may print other text as
// well. Each name in the table is required.
SecureBroker ParseSecure(const std::string& lines, const std::string& source) {
  SecureBroker broker;
  // Pairs each name with the member it fills, so one loop does both the check and the copy. A new
  // field needs a row here or it stays empty.
  const std::pair<const char*, std::string SecureBroker::*> fields[] = {
      {"plaintext", &SecureBroker::plaintext},
      {"sasl_ssl", &SecureBroker::sasl_ssl},
      {"ssl", &SecureBroker::ssl},
      {"badname", &SecureBroker::badname},
      {"sasl_plaintext", &SecureBroker::sasl_plaintext},
      {"ca", &SecureBroker::ca},
      {"client_cert", &SecureBroker::client_cert},
      {"client_key", &SecureBroker::client_key},
      {"client_key_encrypted", &SecureBroker::client_key_encrypted},
      {"client_key_password", &SecureBroker::client_key_password},
      {"user", &SecureBroker::user},
      {"password", &SecureBroker::password},
      {"odd_user", &SecureBroker::odd_user},
      {"odd_password", &SecureBroker::odd_password},
  };
  std::map<std::string, std::string> values;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF file, which would end up in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto eq = line.find('='); eq != std::string::npos) {
      // Splits at the first "=", so "password=a=b" gives the value "a=b". When a name is repeated,
      // emplace keeps the first.
      values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  for (const auto& [name, field] : fields) {
    auto found = values.find(name);
    if (found == values.end() || found->second.empty()) {
      ADD_FAILURE() << source << " names no " << name << " for the secure test broker";
      std::abort();
    }
    broker.*field = found->second;
  }
  return broker;
}

// GoogleTest tears environments down in reverse order of registration, so this one goes before
// StopBrokers; neither needs the other.
class StopSecureBroker : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!secure.port.empty()) Shell(kScript + " stop --dir /tmp/zq-test-broker-" + secure.port);
  }
};

[[maybe_unused]] auto* const kStopSecure =
    ::testing::AddGlobalTestEnvironment(new StopSecureBroker);

}  // namespace

const SecureBroker& Secure() {
  std::lock_guard guard(lock);
  if (!secure.ready) {
    // Unlike the other variables, this one names a file with the script's lines, not an address.
    if (const char* given = std::getenv("ZQ_TEST_SECURE"); given != nullptr && *given != '\0') {
      std::ifstream file(given);
      if (!file) {
        ADD_FAILURE() << "cannot read ZQ_TEST_SECURE=" << given;
        std::abort();
      }
      std::stringstream content;
      content << file.rdbuf();
      secure.broker = ParseSecure(content.str(), given);
    } else {
      const char* port = std::getenv("ZQ_TEST_SECURE_PORT");
      std::string chosen = port != nullptr && *port != '\0' ? port : "39492";
      std::string out;
      if (Shell(kScript + " start --secure --port " + chosen + " --dir /tmp/zq-test-broker-" +
                    chosen,
                &out) != 0) {
        ADD_FAILURE() << "could not start the secure test broker";
        std::abort();
      }
      // Marks the broker as started here, which is what StopSecureBroker goes by.
      secure.port = chosen;
      secure.broker = ParseSecure(out, "broker start --secure");
    }
    secure.ready = true;
  }
  return secure.broker;
}

const std::string& SingleBroker() { return Get(single, "ZQ_TEST_BROKERS", "39092", 1); }

const std::string& ThreeBrokers() { return Get(three, "ZQ_TEST_BROKERS3", "39192", 3); }

const std::string& SchemaRegistryUrl() {
  // The language runs a local static's initialiser once and makes other threads wait for it, so
  // the lock is not needed here.
  static const std::string url = [] {
    if (const char* given = std::getenv("ZQ_TEST_REGISTRY"); given != nullptr && *given != '\0')
      return std::string(given);
    std::string out;
    // Set only on this path; for a given URL it stays empty and the registry is left running.
    started_registry = "/tmp/zq-test-registry-39082";
    if (Shell(SourceDir() + "/tests/registry/registry start --port 39082 --dir " + started_registry,
              &out) != 0) {
      ADD_FAILURE() << "could not start the test registry";
      std::abort();
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.substr(out.rfind('\n') + 1);
  }();
  return url;
}

std::string Unique(const std::string& prefix) {
  // Fixed for the process, while the counter tells its names apart: two calls with "a" might give
  // a-52110-0 and a-52110-1. The clock part keeps runs against the same broker from meeting each
  // other's topics, as far as six digits can.
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000;
  static std::atomic<int> counter = 0;
  return prefix + "-" + std::to_string(run) + "-" + std::to_string(counter++);
}

// The command goes through the shell, so callers can quote and redirect. Only standard output is
// collected.
int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  // Reads to the end even when nobody wants the output, so the command is not cut off by a closed
  // or full pipe.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code. A command ended by a signal gives -1, as does
  // a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Produce(const std::string& brokers, const std::string& topic,
             const std::vector<std::string>& lines) {
  TempDir dir;
  std::string content;
  // kcat -l sends one message a line, so a string that holds a newline becomes several messages.
  for (const auto& line : lines) content += line + "\n";
  dir.Write("lines.txt", content);
  // This ASSERT returns from Produce only; the calling test goes on.
  ASSERT_EQ(Shell("kcat -b " + brokers + " -t " + topic + " -P -l " + (dir / "lines.txt") +
                  " 2>&1"),
            0);
}

// Asks with the group's id but never subscribes, so it does not join the group or trigger a
// rebalance.
std::vector<std::int64_t> Committed(const std::string& brokers, const std::string& group,
                                    const std::string& topic, int count) {
  std::vector<std::int64_t> offsets(count, -1);
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", brokers.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  EXPECT_NE(rk, nullptr) << errstr;
  if (rk == nullptr) return offsets;
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(count);
  for (int i = 0; i < count; ++i) rd_kafka_topic_partition_list_add(list, topic.c_str(), i);
  auto err = rd_kafka_committed(rk, list, 10000);
  EXPECT_EQ(err, RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_err2str(err);
  for (int i = 0; i < list->cnt; ++i) {
    // librdkafka reports a partition without a commit as a negative offset, which leaves the -1 in
    // place: a commit of 5 on partition 0 alone gives {5, -1}.
    if (list->elems[i].offset >= 0) offsets[list->elems[i].partition] = list->elems[i].offset;
  }
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_destroy(rk);
  return offsets;
}

std::string NewTopic(const std::string& prefix, int partitions,
                     const kafka::ConfSettings& settings) {
  std::string name = Unique(prefix);
  auto admin = kafka::Client::OpenAdmin({SingleBroker()}, {});
  EXPECT_TRUE(admin) << admin.error();
  if (!admin) return name;
  EXPECT_TRUE((*admin)->CreateTopic(name, partitions, 1, settings));
  std::vector<std::int32_t> ids(partitions);
  for (int i = 0; i < partitions; ++i) ids[i] = i;
  // A topic can be created before its partitions have leaders, so this waits until each one
  // answers with an offset. After 100 rounds, at least 10 s, the name is returned regardless.
  for (int i = 0; i < 100; ++i) {
    auto offsets = (*admin)->Offsets(name, ids, kafka::kNewest);
    if (std::ranges::all_of(offsets, [](auto o) { return o >= 0; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return name;
}

int PartitionCount(const std::string& brokers, const std::string& topic) {
  std::string out;
  Shell("kcat -b " + brokers + " -L -t " + topic + " 2>/dev/null", &out);
  std::smatch found;
  if (!std::regex_search(out, found, std::regex("with ([0-9]+) partitions"))) return 0;
  // An unknown topic counts as 0 whatever number the line gives.
  return out.find("Unknown topic") != std::string::npos ? 0 : std::stoi(found[1]);
}

std::int64_t Watermark(const std::string& brokers, const std::string& topic, int partition,
                       int which) {
  std::string out;
  Shell("kcat -b " + brokers + " -Q -t " + topic + ":" + std::to_string(partition) + ":" +
            std::to_string(which) + " 2>/dev/null",
        &out);
  // "<topic> [<p>] offset <n>"
  auto at = out.rfind("offset ");
  // Skips the 7 characters of "offset ", so "t [0] offset 42" gives 42. The -3 marks output
  // without an offset.
  return at == std::string::npos ? -3 : std::stoll(out.substr(at + 7));
}

std::set<std::string> TopicOverrides(const std::string& brokers, const std::string& topic) {
  std::string libs;
  Shell(kScript + " libs", &libs);
  libs.erase(libs.find_last_not_of("\n") + 1);
  std::string out;
  // The quotes keep the shell from expanding the star, which Java itself reads as every jar in the
  // directory.
  Shell("java -cp '" + libs + "/*' kafka.admin.ConfigCommand --bootstrap-server " + brokers +
            " --entity-type topics --entity-name " + topic + " --describe 2>/dev/null",
        &out);
  // "  retention.ms=3600000 sensitive=false synonyms={...}"
  static const std::regex line(R"(^\s+([a-z.]+=\S*) sensitive=)");
  std::set<std::string> overrides;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch found;
    // Keeps the part before " sensitive=", here "retention.ms=3600000". Lines that do not start
    // with a blank are passed over.
    if (std::regex_search(text, found, line)) overrides.insert(found[1]);
  }
  return overrides;
}

GroupMember::GroupMember(const std::string& brokers, const std::string& group,
                         const std::string& topic, const std::string& client_id) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", brokers.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "client.id", client_id.c_str(), errstr, sizeof errstr);
  // Messages polled while joining are thrown away; without automatic commits that leaves the
  // group's offsets as they were.
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rk_ = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  EXPECT_NE(rk_, nullptr) << errstr;
  if (rk_ == nullptr) return;
  rd_kafka_poll_set_consumer(rk_);
  rd_kafka_topic_partition_list_t* topics = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(topics, topic.c_str(), RD_KAFKA_PARTITION_UA);
  rd_kafka_subscribe(rk_, topics);
  rd_kafka_topic_partition_list_destroy(topics);
  // Polling is what drives the join, so this goes on until partitions are assigned, or for about
  // 30 s (300 polls of 100 ms).
  for (int i = 0; i < 300; ++i) {
    if (rd_kafka_message_t* message = rd_kafka_consumer_poll(rk_, 100)) rd_kafka_message_destroy(message);
    rd_kafka_topic_partition_list_t* assigned = nullptr;
    rd_kafka_assignment(rk_, &assigned);
    const bool joined = assigned != nullptr && assigned->cnt > 0;
    if (assigned != nullptr) rd_kafka_topic_partition_list_destroy(assigned);
    if (joined) break;
  }
}

GroupMember::~GroupMember() {
  if (rk_ == nullptr) return;
  // Closing leaves the group and must come before the handle is destroyed.
  rd_kafka_consumer_close(rk_);
  rd_kafka_destroy(rk_);
}

// where_ is built from dir_, so dir_ has to be declared before it in the class. Start and the
// later commands share where_ and so reach the same broker.
OwnBroker::OwnBroker(int port)
    : where_(" --port " + std::to_string(port) + " --dir " + dir_.path() + "kafka") {
  if (Shell(SourceDir() + "/tests/kafka/broker start" + where_ + " 2>/dev/null", &address_) != 0) {
    // A failed start leaves the address empty instead of aborting, since only one test depends on
    // this broker.
    address_.clear();
  }
  address_.erase(address_.find_last_not_of("\n") + 1);
}

// The body runs before the members are destroyed, so the broker stops while dir_ still exists.
OwnBroker::~OwnBroker() { Run("stop"); }

std::string OwnBroker::Pid() const { return dir_.Read("kafka/node-1/pid"); }

int OwnBroker::Run(const std::string& command) const {
  return Shell(SourceDir() + "/tests/kafka/broker " + command + where_ + " >/dev/null 2>&1");
}

}  // namespace zq::test
