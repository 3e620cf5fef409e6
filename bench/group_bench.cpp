// The detail of a consumer group that has committed on every partition of a topic of many
// partitions: the program's GetGroup, and its parts (the describe and offsets requests; the
// topic's metadata; the end offsets).
//
//   group_bench BROKERS [PARTITIONS] [RUNS]
//
// The topic bench-group-PARTITIONS gets messages spread at random when it is made; the group
// bench-group-PARTITIONS commits half of each partition's messages at every run.

#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "controller/program.hpp"
#include "modules/groups.hpp"
#include "modules/kafka.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Commits these offsets for the group from outside it, as a tool would.
bool Commit(const std::string& brokers, const std::string& group, const std::string& topic,
            const std::vector<std::int64_t>& offsets) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", brokers.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return false;
  rd_kafka_topic_partition_list_t* list =
      rd_kafka_topic_partition_list_new(static_cast<int>(offsets.size()));
  for (std::size_t p = 0; p < offsets.size(); ++p) {
    rd_kafka_topic_partition_list_add(list, topic.c_str(), static_cast<std::int32_t>(p))->offset =
        offsets[p];
  }
  auto err = rd_kafka_commit(rk, list, 0);
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_destroy(rk);
  if (err) std::fprintf(stderr, "commit failed: %s\n", rd_kafka_err2str(err));
  return !err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BROKERS [PARTITIONS] [RUNS]\n", argv[0]);
    return 2;
  }
  std::string brokers = argv[1];
  int partitions = argc > 2 ? std::stoi(argv[2]) : 1000;
  int runs = argc > 3 ? std::stoi(argv[3]) : 7;
  std::string topic = "bench-group-" + std::to_string(partitions);
  std::string group = topic;

  std::string dir = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
  dir = std::string(mkdtemp(dir.data())) + "/";
  zq::Program program({dir, "", dir + "cache/"});
  if (!program.config.InitConf() ||
      !program.config.SaveConnect("bench", {"bench", brokers, "", ""})) {
    std::fprintf(stderr, "cannot save the connection in %s\n", dir.c_str());
    return 1;
  }
  auto admin = zq::kafka::Client::OpenAdmin({brokers}, {});
  if (!admin) {
    std::fprintf(stderr, "cannot open the admin: %s\n", admin.error().c_str());
    return 1;
  }
  std::vector<std::int32_t> ids(partitions);
  for (int p = 0; p < partitions; ++p) ids[p] = p;
  // Every partition must have its leader before it is written to and its end can be read.
  auto led = [&] {
    std::vector<std::int64_t> ends;
    for (int i = 0; i < 100; ++i) {
      ends = (*admin)->Offsets(topic, ids, zq::kafka::kNewest);
      if (std::ranges::none_of(ends, [](std::int64_t e) { return e < 0; })) break;
    }
    return ends;
  };
  if (!(*admin)->Partitions(topic)) {
    if (auto created = (*admin)->CreateTopic(topic, partitions, 1); !created) {
      std::fprintf(stderr, "cannot create %s: %s\n", topic.c_str(), created.error().c_str());
      return 1;
    }
    (void)led();
    auto producer = zq::kafka::Producer::Open({brokers}, {});
    if (!producer) {
      std::fprintf(stderr, "cannot open a producer: %s\n", producer.error().c_str());
      return 1;
    }
    // Messages lost on a busy machine only make some partitions shorter: the ends are read after.
    std::vector<std::string_view> values(static_cast<std::size_t>(partitions) * 20, "bench");
    if (auto sent = (*producer)->SendAll(topic, values); sent.failed > 0) {
      std::fprintf(stderr, "%zu messages not written to %s: %s\n", sent.failed, topic.c_str(),
                   sent.error.c_str());
    }
  }
  std::vector<std::int64_t> ends = led();
  std::vector<std::int64_t> committed;
  for (std::int64_t end : ends) committed.push_back(std::max<std::int64_t>(end, 0) / 2);
  if (!Commit(brokers, group, topic, committed)) return 1;

  program.connections.OpenConnect("bench");
  program.connections.WaitForOpenTasks();
  auto record = program.connections.FindClient("bench");
  if (!record || !record->Admin) {
    std::fprintf(stderr, "cannot open the connection with its admin\n");
    return 1;
  }

  std::vector<double> whole, describe, metadata, offsets;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto detail = zq::modules::GetGroup(program.connections, "bench", group);
    whole.push_back(Ms(Clock::now() - start));
    if (!detail || static_cast<int>(detail->Partitions.size()) != partitions ||
        std::ranges::any_of(detail->Partitions, [](const auto& r) { return !r.Lag; })) {
      std::fprintf(stderr, "unexpected answer: %s\n",
                   detail ? "rows missing" : detail.error().c_str());
      return 1;
    }
    start = Clock::now();
    (void)record->Admin->DescribeGroup(group);
    describe.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    (void)record->Client->Partitions(topic);
    metadata.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    (void)record->Client->Offsets(topic, ids, zq::kafka::kNewest);
    offsets.push_back(Ms(Clock::now() - start));
  }
  std::printf("group partitions=%d get_group_ms=%.1f describe_and_offsets_ms=%.1f metadata_ms=%.1f "
              "end_offsets_ms=%.1f\n",
              partitions, Median(whole), Median(describe), Median(metadata), Median(offsets));
  program.connections.CloseConnect("bench");
  std::filesystem::remove_all(dir);
  return 0;
}
