// A reset of a consumer group to a time, over a topic of many partitions on each of which the
// group has committed: the program's plan (PlanReset, what the preview shows) and its apply
// (ApplyReset, the snapshot file written before the offsets), each timed on its own, and the
// parts a plan is made of (the group's describe and offsets, the topic's metadata, the oldest and
// newest offsets, the offsets at the time), so that a slow total shows where it goes.
//
//   reset_bench BROKERS [PARTITIONS] [RUNS]
//
// The topic bench-reset-PARTITIONS gets two rounds of messages spread at random when it is made,
// a moment apart; the reset goes to that moment, so each partition's offset lands between its
// oldest and its newest. Before every run the group bench-reset-PARTITIONS commits each
// partition's newest offset again (CommitGroupOffsets), so that every apply moves every offset.
// Prints one "reset partitions=..." line and the time reset to ("reset_to_ms=...").

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/program.hpp"
#include "modules/group_reset.hpp"
#include "modules/kafka.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Send(zq::kafka::Producer& producer, const std::string& topic, int partitions) {
  std::vector<std::string_view> values(static_cast<std::size_t>(partitions) * 10, "bench");
  auto sent = producer.SendAll(topic, values);
  // Messages lost on a busy machine only make some partitions shorter: the ends are read after.
  if (sent.failed > 0) {
    std::fprintf(stderr, "%zu messages not written to %s: %s\n", sent.failed, topic.c_str(),
                 sent.error.c_str());
  }
  return sent.failed < values.size();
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
  std::string topic = "bench-reset-" + std::to_string(partitions);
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
  // The moment between the two rounds, when this run makes the topic.
  std::int64_t between = -1;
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
    if (!Send(**producer, topic, partitions)) return 1;
    // Every message of the first round is stamped by now: the send waits for each answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    between = NowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!Send(**producer, topic, partitions)) return 1;
  }
  std::vector<std::int64_t> ends = led();
  if (std::ranges::any_of(ends, [](std::int64_t e) { return e <= 0; })) {
    std::fprintf(stderr, "some partition of %s has no message\n", topic.c_str());
    return 1;
  }
  // The time to reset to: the moment between the two rounds. A topic an earlier run made has it
  // found again from the cluster's time index: the rounds were the same size, so it is about the
  // earliest time before which half of all the messages were stamped (off by what was lost).
  std::int64_t to_ms = between;
  if (to_ms < 0) {
    std::int64_t total = 0;
    for (std::int64_t end : ends) total += end;
    std::int64_t low = 0, high = NowMs() + 1;
    while (high - low > 1) {
      std::int64_t mid = low + (high - low) / 2;
      std::int64_t before = 0;
      for (std::int64_t at : (*admin)->OffsetsAtTime(topic, ids, mid)) before += at;
      (before >= total / 2 ? high : low) = mid;
    }
    to_ms = high;
  }
  std::vector<zq::kafka::CommittedOffset> newest;
  for (int p = 0; p < partitions; ++p) newest.push_back({topic, p, ends[p]});

  program.connections.OpenConnect("bench");
  program.connections.WaitForOpenTasks();
  auto record = program.connections.FindClient("bench");
  if (!record || !record->Admin) {
    std::fprintf(stderr, "cannot open the connection with its admin\n");
    return 1;
  }
  // The client a reset of the program goes through.
  zq::kafka::Client& client = *record->Admin;
  const zq::modules::ResetTo to{zq::modules::ResetTo::Kind::kTime, to_ms};

  std::vector<double> plan_ms, apply_ms, describe, metadata, oldest, at_time, commit;
  std::size_t moved = 0;
  for (int run = 0; run < runs; ++run) {
    auto back = (*admin)->CommitGroupOffsets(group, newest);
    if (!back || std::ranges::any_of(*back, [](const auto& p) { return !p.error.empty(); })) {
      std::fprintf(stderr, "cannot commit the group's offsets: %s\n",
                   back ? "a partition refused" : back.error().c_str());
      return 1;
    }
    auto start = Clock::now();
    auto plan = zq::modules::PlanReset(client, group, {}, to);
    plan_ms.push_back(Ms(Clock::now() - start));
    if (!plan || static_cast<int>(plan->rows.size()) != partitions) {
      std::fprintf(stderr, "unexpected plan: %s\n", plan ? "rows missing" : plan.error().c_str());
      return 1;
    }
    moved = std::ranges::count_if(plan->rows, [](const auto& r) { return r.next < r.now; });
    start = Clock::now();
    auto applied = zq::modules::ApplyReset(client, *plan, dir, "bench");
    apply_ms.push_back(Ms(Clock::now() - start));
    if (!applied || applied->partitions.size() != plan->rows.size() ||
        std::ranges::any_of(applied->partitions, [](const auto& p) { return !p.error.empty(); })) {
      std::fprintf(stderr, "unexpected apply: %s\n",
                   applied ? "a partition refused" : applied.error().c_str());
      return 1;
    }
    // What the group has now, read apart from the apply's own answer.
    auto info = (*admin)->DescribeGroup(group);
    if (!info || info->committed.size() != plan->rows.size()) {
      std::fprintf(stderr, "the group has not the plan's offsets\n");
      return 1;
    }
    for (const auto& c : info->committed) {
      if (c.topic != topic || c.offset != plan->rows[c.partition].next) {
        std::fprintf(stderr, "partition %d has %lld, not the plan's %lld\n", c.partition,
                     static_cast<long long>(c.offset),
                     static_cast<long long>(plan->rows[c.partition].next));
        return 1;
      }
    }
    // The parts of a plan, one by one.
    start = Clock::now();
    (void)client.DescribeGroup(group);
    describe.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    (void)client.Partitions(topic);
    metadata.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    (void)client.Offsets(topic, ids, zq::kafka::kOldest);
    oldest.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    (void)client.OffsetsAtTime(topic, ids, to_ms);
    at_time.push_back(Ms(Clock::now() - start));
    // The apply's own write again: the group is left with the plan's offsets.
    std::vector<zq::kafka::CommittedOffset> planned;
    for (const auto& row : plan->rows) planned.push_back({row.topic, row.partition, row.next});
    start = Clock::now();
    (void)client.CommitGroupOffsets(group, planned);
    commit.push_back(Ms(Clock::now() - start));
  }
  std::printf("reset partitions=%d moved=%zu plan_ms=%.1f apply_ms=%.1f describe_and_offsets_ms=%.1f "
              "metadata_ms=%.1f one_offsets_ms=%.1f at_time_ms=%.1f commit_ms=%.1f reset_to_ms=%lld\n",
              partitions, moved, Median(plan_ms), Median(apply_ms), Median(describe),
              Median(metadata), Median(oldest), Median(at_time), Median(commit),
              static_cast<long long>(to_ms));
  program.connections.CloseConnect("bench");
  std::filesystem::remove_all(dir);
  return 0;
}
