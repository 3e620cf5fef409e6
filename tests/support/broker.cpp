#include "support/broker.hpp"

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "support/temp_dir.hpp"

namespace zq::test {

namespace {

const std::string kScript = std::string(ZQ_SOURCE_DIR) + "/tests/kafka/broker";

struct Cluster {
  std::string bootstrap;
  std::string port;  // set when these tests started it
};

std::mutex lock;
Cluster single, three;

std::string Start(const std::string& port, int nodes) {
  std::string out;
  int status = Shell(kScript + " start --port " + port + " --nodes " + std::to_string(nodes) +
                         " --dir /tmp/zq-test-broker-" + port,
                     &out);
  if (status != 0) {
    ADD_FAILURE() << "could not start the test broker";
    std::abort();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

const std::string& Get(Cluster& cluster, const char* env, const char* port, int nodes) {
  std::lock_guard guard(lock);
  if (cluster.bootstrap.empty()) {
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
  void TearDown() override {
    for (Cluster* cluster : {&single, &three}) {
      if (!cluster->port.empty()) {
        Shell(kScript + " stop --dir /tmp/zq-test-broker-" + cluster->port);
      }
    }
  }
};

[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopBrokers);

}  // namespace

const std::string& SingleBroker() { return Get(single, "ZQ_TEST_BROKERS", "39092", 1); }

const std::string& ThreeBrokers() { return Get(three, "ZQ_TEST_BROKERS3", "39192", 3); }

std::string Unique(const std::string& prefix) {
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000;
  static std::atomic<int> counter = 0;
  return prefix + "-" + std::to_string(run) + "-" + std::to_string(counter++);
}

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Produce(const std::string& brokers, const std::string& topic,
             const std::vector<std::string>& lines) {
  TempDir dir;
  std::string content;
  for (const auto& line : lines) content += line + "\n";
  dir.Write("lines.txt", content);
  ASSERT_EQ(Shell("kcat -b " + brokers + " -t " + topic + " -P -l " + (dir / "lines.txt") +
                  " 2>&1"),
            0);
}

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
    if (list->elems[i].offset >= 0) offsets[list->elems[i].partition] = list->elems[i].offset;
  }
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_destroy(rk);
  return offsets;
}

}  // namespace zq::test
