// The message tools at scale, on a real broker.
//
//   tools_bench batch BROKERS TOPIC FILE    the batch writer's file mode: time and peak memory
//   tools_bench viewer BROKERS TOPIC [ROWS] OpenViewer until the ROWSth row reaches the page (50
//                                           unless told: a run starts 50 messages before each
//                                           partition's newest)
//   tools_bench create BROKERS TOPIC N      makes a topic of N partitions (if missing)
//   tools_bench search BROKERS TOPIC JSON   a search (the Search function's request, without
//                                           connection and topic): time from the call to its
//                                           end, messages read, matches, why it ended
//   tools_bench resolve BROKERS TOPIC N [RUNS]
//                                           a search's resolving of where it starts and ends on
//                                           a topic of N partitions (made if missing): the
//                                           topic's partitions, then ResolveRanges from the
//                                           oldest to the newest, RUNS times (7 unless told);
//                                           the median and each run
//   tools_bench scan BROKERS TOPIC FILTER [next|batch]
//                                           the viewer's reading at the consumer level: a fresh
//                                           group reads the topic from its oldest message to its
//                                           end through kafka::Consumer, one event per Next call
//                                           as the viewer's loop does today ("next", default) or
//                                           a batch per call ("batch"), each value through the
//                                           viewer's lower-case filter; time from opening the
//                                           consumer to the end, messages read, matches

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "controller/program.hpp"
#include "modules/kafka.hpp"
#include "modules/search.hpp"
#include "modules/viewer.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Stands in for the page: counts the calls and notes when the one awaited arrives.
class CountingEngine : public zq::Engine {
 public:
  void SetArchive(std::span<const zq::ArchiveItem>) override {}
  void SetPageCallHandler(zq::PageCallHandler) override {}
  bool LoadPage(std::string_view) override { return true; }
  void CallPage(std::string_view name, std::vector<zq::Value> args,
                std::function<void(bool)> done) override {
    if (name == "CB_batchInit") read_done_ = Clock::now();
    if (name == watched_ && ++count_ == wanted_) {
      std::lock_guard guard(lock_);
      reached_ = Clock::now();
      if (!args.empty()) {
        if (auto* text = std::get_if<std::string>(&args[0])) last_ = *text;
      }
      cv_.notify_all();
    }
    done(true);
  }
  void Post(std::function<void()> work) override { work(); }
  int Run() override { return 0; }
  void Quit() override {}

  Clock::time_point read_done_;
  void Watch(std::string name, int wanted) {
    watched_ = std::move(name);
    wanted_ = wanted;
  }
  bool WaitReached(std::chrono::seconds timeout, Clock::time_point* when) {
    std::unique_lock guard(lock_);
    bool ok = cv_.wait_for(guard, timeout, [&] { return count_ >= wanted_; });
    *when = reached_;
    return ok;
  }
  // The text argument of the watched call that was waited for.
  std::string Last() {
    std::lock_guard guard(lock_);
    return last_;
  }

 private:
  std::string watched_;
  int wanted_ = 0;
  std::atomic<int> count_ = 0;
  std::mutex lock_;
  std::condition_variable cv_;
  Clock::time_point reached_;
  std::string last_;
};

// A program of its own in a throwaway directory, with the connection "bench" saved.
std::string ProgramDirectory() {
  std::string dir = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
  return std::string(mkdtemp(dir.data())) + "/";
}

bool Connect(zq::Program& program, const std::string& brokers) {
  if (!program.config.InitConf() || !program.config.SaveConnect("bench", {"bench", brokers, "", ""})) {
    return false;
  }
  program.connections.OpenConnect("bench");
  program.connections.WaitForOpenTasks();
  return program.connections.FindClient("bench").has_value();
}

// Reads the topic to the end mark each partition had when the scan started; answers 0 or 1.
int Scan(const std::string& brokers, const std::string& topic, const std::string& conditions,
         bool batched) {
  namespace kafka = zq::kafka;
  auto client = kafka::Client::Open({brokers}, {}, kafka::Component::kKafkaClient);
  if (!client) {
    std::fprintf(stderr, "scan: %s\n", client.error().c_str());
    return 1;
  }
  auto partitions = (*client)->Partitions(topic);
  if (!partitions) {
    std::fprintf(stderr, "scan: %s\n", partitions.error().c_str());
    return 1;
  }
  std::vector<std::int32_t> ids;
  for (const auto& p : *partitions) ids.push_back(p.id);
  auto ends = (*client)->Offsets(topic, ids, kafka::kNewest);
  std::size_t open = 0;  // partitions not yet read to their end mark
  std::vector<bool> done(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    done[i] = ends[i] <= 0;
    if (!done[i]) ++open;
  }
  const zq::modules::Conditions filter(conditions);
  long messages = 0, matches = 0;
  auto reached = [&](std::int32_t partition, std::int64_t next) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == partition && !done[i] && next >= ends[i]) {
        done[i] = true;
        --open;
      }
    }
  };
  // True once the scan is over (every partition at its end, or the stream ended on an error).
  auto take = [&](kafka::Consumer::Event& event) {
    if (auto* m = std::get_if<kafka::Message>(&event)) {
      ++messages;
      if (m->selected && filter.Passes(m->value, m->headers)) ++matches;
      reached(m->partition, m->offset + 1);
    } else if (auto* end = std::get_if<kafka::Consumer::PartitionEnd>(&event)) {
      reached(end->partition, end->offset);
    } else if (auto* error = std::get_if<kafka::ConsumerError>(&event)) {
      std::fprintf(stderr, "scan: %s\n", error->text.c_str());
    } else {
      return true;
    }
    return open == 0;
  };
  auto start = Clock::now();
  auto consumer = kafka::Consumer::Open(
      {brokers}, "bench-scan-" + std::to_string(start.time_since_epoch().count()), {topic}, {},
      {.auto_commit = false, .from_oldest = true, .partition_ends = true,
       .commit_before_join = {},
       // As the viewer reads: a quick look at the value on the consumer's thread chooses the
       // messages whose headers are read.
       .select = filter.UsesHeaders()
                     ? std::function<bool(const kafka::Message&)>()
                     : [&filter](const kafka::Message& m) { return filter.MayPass(m.value); },
       .keep = {}});
  if (!consumer) {
    std::fprintf(stderr, "scan: %s\n", consumer.error().c_str());
    return 1;
  }
  auto deadline = start + std::chrono::minutes(5);
  bool over = open == 0;
  while (!over && Clock::now() < deadline) {
    if (batched) {
      for (auto& event : (*consumer)->NextBatch(std::chrono::milliseconds(100), 1024)) {
        if ((over = take(event))) break;
      }
    } else if (auto event = (*consumer)->Next(std::chrono::milliseconds(100))) {
      over = take(*event);
    }
  }
  double ms = Ms(Clock::now() - start);
  (void)(*consumer)->Close();
  std::printf("scan_ms=%.0f messages=%ld matches=%ld peak_rss_mb=%.1f\n", ms, messages, matches,
              PeakRssKb() / 1024.0);
  return open == 0 ? 0 : 1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Resolve(zq::Program& program, const std::string& topic, int partitions, int runs) {
  auto record = program.connections.FindClient("bench");
  if (!record->Client->Partitions(topic)) {
    if (!record->Admin) {
      std::fprintf(stderr, "resolve: no admin to make the topic\n");
      return 1;
    }
    if (auto made = record->Admin->CreateTopic(topic, partitions, 1); !made) {
      std::fprintf(stderr, "resolve: %s\n", made.error().c_str());
      return 1;
    }
  }
  zq::modules::SearchStart start;
  start.kind = zq::modules::SearchStart::Kind::kOldest;
  const zq::modules::SearchEnd end{};
  auto resolve = [&]() -> zq::Result<std::vector<zq::modules::SearchPartition>> {
    auto known = record->Client->Partitions(topic);
    if (!known) return zq::Fail(known.error());
    std::vector<std::int32_t> ids;
    for (const auto& partition : *known) ids.push_back(partition.id);
    return zq::modules::ResolveRanges(*record->Client, record->Admin.get(), topic, ids, start, end);
  };
  // A topic this large gets its leaders a while after it is made.
  auto deadline = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    auto ranges = resolve();
    if (ranges && static_cast<int>(ranges->size()) == partitions) break;
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "resolve: %s\n", ranges ? "partitions missing" : ranges.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<double> times;
  std::string each;
  for (int run = 0; run < runs; ++run) {
    auto begun = Clock::now();
    auto ranges = resolve();
    times.push_back(Ms(Clock::now() - begun));
    if (!ranges || static_cast<int>(ranges->size()) != partitions) {
      std::fprintf(stderr, "resolve: %s\n", ranges ? "partitions missing" : ranges.error().c_str());
      return 1;
    }
    each += (each.empty() ? "" : ",") + std::to_string(static_cast<long>(times.back()));
  }
  std::printf("resolve_ms=%.1f partitions=%d runs=%s\n", Median(times), partitions, each.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s batch BROKERS TOPIC FILE | viewer BROKERS TOPIC [ROWS] | "
                 "create BROKERS TOPIC N | search BROKERS TOPIC JSON | "
                 "resolve BROKERS TOPIC N [RUNS] | scan BROKERS TOPIC FILTER [next|batch]\n",
                 argv[0]);
    return 2;
  }
  std::string mode = argv[1], brokers = argv[2], topic = argv[3];
  if (mode == "scan" && argc > 4) {
    return Scan(brokers, topic, argv[4], argc > 5 && std::string(argv[5]) == "batch");
  }
  CountingEngine engine;
  const std::string dir = ProgramDirectory();
  auto program = std::make_unique<zq::Program>(zq::ProgramPaths{dir, "", dir + "cache/"});
  program->page.SetMainWindow(&engine);
  if (!Connect(*program, brokers)) {
    std::fprintf(stderr, "cannot open the connection\n");
    return 1;
  }
  int status = 0;
  if (mode == "create" && argc > 4) {
    auto record = program->connections.FindClient("bench");
    if (!record->Admin || !record->Client->Partitions(topic)) {
      auto created = record->Admin->CreateTopic(topic, std::stoi(argv[4]), 1);
      if (!created) std::fprintf(stderr, "create: %s\n", created.error().c_str());
      status = created ? 0 : 1;
    }
  } else if (mode == "batch" && argc > 4) {
    long before = RssKb();
    auto start = Clock::now();
    auto written = program->batch.WriteFile("bench", topic, argv[4]);
    double ms = Ms(Clock::now() - start);
    if (!written) {
      std::fprintf(stderr, "batch failed: %s\n", written.error().c_str());
      status = 1;
    }
    std::printf("batch_ms=%.0f read_ms=%.0f peak_rss_mb=%.1f rss_before_mb=%.1f\n", ms,
                Ms(engine.read_done_ - start), PeakRssKb() / 1024.0, before / 1024.0);
  } else if (mode == "viewer") {
    int rows = argc > 4 ? std::stoi(argv[4]) : 50;
    engine.Watch("CB_loadViewerData", rows);
    auto start = Clock::now();
    auto opened = program->viewer.OpenViewer(
        "bench", topic, "bench-viewer-" + std::to_string(Clock::now().time_since_epoch().count()),
        "");
    Clock::time_point reached;
    if (!opened || !engine.WaitReached(std::chrono::seconds(120), &reached)) {
      std::fprintf(stderr, "viewer failed: %s\n",
                   opened ? "not every row came" : opened.error().c_str());
      status = 1;
    } else {
      std::printf("viewer_ms=%.0f\n", Ms(reached - start));
    }
    program->viewer.StopViewer();
  } else if (mode == "resolve" && argc > 4) {
    status = Resolve(*program, topic, std::stoi(argv[4]), argc > 5 ? std::stoi(argv[5]) : 7);
  } else if (mode == "search" && argc > 4) {
    auto request = nlohmann::json::parse(argv[4]);
    request["connection"] = "bench";
    request["topic"] = topic;
    auto read = zq::modules::ReadSearchRequest(request.dump());
    engine.Watch("CB_searchEnd", 1);
    auto start = Clock::now();
    auto started = read ? program->searches.Start(*read) : zq::Result<zq::modules::SearchState>(
                                                               zq::Fail(read.error()));
    Clock::time_point reached;
    if (!started || !engine.WaitReached(std::chrono::seconds(600), &reached)) {
      std::fprintf(stderr, "search failed: %s\n", started ? "no end came" : started.error().c_str());
      status = 1;
    } else {
      auto end = nlohmann::json::parse(engine.Last());
      std::printf("search_ms=%.0f read=%lld matches=%lld reason=%s partitions=%zu peak_rss_mb=%.1f\n",
                  Ms(reached - start), end["read"].get<long long>(),
                  end["matches"].get<long long>(), end["reason"].get<std::string>().c_str(),
                  end["partitions"].size(), PeakRssKb() / 1024.0);
    }
    program->searches.Stop();
  }
  program->connections.CloseConnect("bench");
  program->tasks.Wait();
  program.reset();
  std::filesystem::remove_all(dir);
  return status;
}
