// The partitions table of a topic with many partitions: the batched lookup the program uses,
// side by side with a loop of per-partition lookups (two offset requests each), and the parts of
// the batched lookup (the metadata request; one offsets lookup of every partition).
//
//   partitions_bench BROKERS [PARTITIONS] [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/program.hpp"
#include "modules/browse.hpp"
#include "modules/kafka.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  std::string topic = "bench-partitions-" + std::to_string(partitions);

  std::string dir = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
  dir = std::string(mkdtemp(dir.data())) + "/";
  zq::Program program({dir, "", dir + "cache/"});
  if (!program.config.InitConf() || !program.config.SaveConnect("bench", {"bench", brokers, "", ""})) {
    std::fprintf(stderr, "cannot save the connection in %s\n", dir.c_str());
    return 1;
  }
  auto admin = zq::kafka::Client::OpenAdmin({brokers}, {});
  if (!admin) {
    std::fprintf(stderr, "cannot open the admin: %s\n", admin.error().c_str());
    return 1;
  }
  if (!(*admin)->Partitions(topic)) {
    if (auto created = (*admin)->CreateTopic(topic, partitions, 1); !created) {
      std::fprintf(stderr, "cannot create %s: %s\n", topic.c_str(), created.error().c_str());
      return 1;
    }
  }
  program.connections.OpenConnect("bench");
  program.connections.WaitForOpenTasks();
  auto record = program.connections.FindClient("bench");
  if (!record) {
    std::fprintf(stderr, "cannot open the connection\n");
    return 1;
  }
  // Wait until every partition has a leader.
  for (int i = 0; i < 100; ++i) {
    auto rows = zq::modules::GetPartition(program.connections, "bench", topic);
    if (rows && static_cast<int>(rows->size()) == partitions &&
        std::all_of(rows->begin(), rows->end(), [](auto& r) { return r.OffsetNewest >= 0; })) {
      break;
    }
  }

  std::vector<double> batched, looped;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto rows = zq::modules::GetPartition(program.connections, "bench", topic);
    batched.push_back(Ms(Clock::now() - start));
    if (!rows || static_cast<int>(rows->size()) != partitions) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }
  for (int run = 0; run < std::max(1, runs / 3); ++run) {
    auto start = Clock::now();
    auto meta = record->Client->Partitions(topic);
    for (const auto& p : *meta) {
      // leader and replicas come from the metadata; each offset is a request of its own
      (void)record->Client->Offset(topic, p.id, zq::kafka::kNewest);
      (void)record->Client->Offset(topic, p.id, zq::kafka::kOldest);
    }
    looped.push_back(Ms(Clock::now() - start));
  }
  // Where the batched time goes: the metadata request and one offsets lookup of every partition.
  std::vector<double> metadata, offsets;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto meta = record->Client->Partitions(topic);
    metadata.push_back(Ms(Clock::now() - start));
    std::vector<std::int32_t> ids;
    for (const auto& p : *meta) ids.push_back(p.id);
    start = Clock::now();
    (void)record->Client->Offsets(topic, ids, zq::kafka::kNewest);
    offsets.push_back(Ms(Clock::now() - start));
  }
  double b = Median(batched), l = Median(looped);
  std::printf("partitions=%d batched_ms=%.1f per_partition_loop_ms=%.1f ratio=%.1fx "
              "metadata_ms=%.1f offsets_ms=%.1f\n",
              partitions, b, l, l / b, Median(metadata), Median(offsets));
  program.connections.CloseConnect("bench");
  std::filesystem::remove_all(dir);
  return 0;
}
