#include "modules/batch.hpp"

#include <deque>
#include <limits>
#include <optional>

#include "modules/lines.hpp"
#include "modules/test_tools.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

constexpr std::size_t kBatchLines = 5000;
// Batches of one file on their way at the same time; more only add memory.
constexpr std::size_t kBatchesInFlight = 8;

using Outcome = kafka::Producer::BatchOutcome;

// One producer serves a whole run: one per batch would open a connection and ask for metadata
// every 5,000 lines, a storm of connections on a large file.
Result<std::shared_ptr<kafka::Producer>> RunProducer(Connections& connections,
                                                     const std::string& id) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  if (auto writable = RequireWritable(*record); !writable) return Fail(writable.error());
  return NewProducer(connections, id);
}

// Queues one batch on the run's producer; a batch starts only while its connection is open and
// writable (it may have been made read-only since the run began: the batches already on their
// way finish, and no further one starts).
Result<std::unique_ptr<kafka::Producer::Batch>> StartBatch(
    Connections& connections, const std::string& id, kafka::Producer& producer,
    const std::string& topic, std::span<const std::string_view> lines) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  if (!RequireWritable(*record)) return Fail(text::Say(text::Id::kReadOnlySinceStarted));
  PrintDiagnostic("batch启动成功");
  auto batch = producer.StartBatch(topic, lines);
  PrintDiagnostic("batch退出");
  return batch;
}

// What a batch left unwritten, on the diagnostic output as the cluster said it.
Outcome Settle(kafka::Producer::Batch& batch) {
  Outcome outcome = batch.Wait();
  if (outcome.failed > 0) PrintDiagnostic(outcome.error);
  return outcome;
}

std::string NotWritten(std::size_t lines, const std::string& reason) {
  return text::Say(text::Id::kBatchFailed, {std::to_string(lines), reason});
}

}  // namespace

BatchWriter::BatchWriter(Connections& connections, TaskGroup& tasks, BatchSink& sink)
    : connections_(connections), tasks_(tasks), sink_(sink) {}

Status BatchWriter::WriteText(const std::string& id, const std::string& topic,
                              const std::string& text) {
  if (text.empty()) return {};
  auto storage = std::make_shared<const std::string>(text);
  tasks_.Start([this, id, topic, storage] {
    std::vector<std::string_view> lines = SplitTextLines(*storage);
    Outcome outcome;
    auto producer = RunProducer(connections_, id);
    auto batch = producer ? StartBatch(connections_, id, **producer, topic, lines)
                          : Result<std::unique_ptr<kafka::Producer::Batch>>(Fail(producer.error()));
    outcome = batch ? Settle(**batch) : Outcome{lines.size(), batch.error()};
    if (outcome.failed > 0) {
      sink_.Failed(NotWritten(outcome.failed, outcome.error), outcome.error);
      return;
    }
    sink_.TextWritten();
  });
  return {};
}

Status BatchWriter::WriteFile(const std::string& id, const std::string& topic,
                              const std::string& path) {
  auto content = ReadWholeFile(path, std::numeric_limits<std::size_t>::max());
  if (!content) {
    sink_.Failed(text::Say(text::Id::kBatchFileUnreadable, {content.error()}), content.error());
    return Fail(content.error());
  }
  auto storage = std::make_shared<const std::string>(std::move(*content));
  const std::size_t total = CountFileLines(*storage);
  sink_.Started(total);
  auto producer = RunProducer(connections_, id);

  struct Pending {
    std::size_t lines;
    std::unique_ptr<kafka::Producer::Batch> batch;
  };
  std::deque<Pending> pending;
  std::size_t not_written = 0;
  std::string reason;
  // Waits for the oldest batch on its way; a full batch the cluster took counts as progress.
  auto settle = [&] {
    Pending oldest = std::move(pending.front());
    pending.pop_front();
    Outcome outcome = Settle(*oldest.batch);
    if (outcome.failed > 0) {
      not_written += outcome.failed;
      if (reason.empty()) reason = outcome.error;
    } else if (oldest.lines == kBatchLines) {
      sink_.Progress(kBatchLines);
    }
  };
  if (!producer) {
    not_written = total;
    reason = producer.error();
  }
  // The last batch holds the rest and may be empty: it is started all the same. After a
  // failure no further batch starts; the batches on their way finish.
  std::size_t batches = producer ? total / kBatchLines + 1 : 0;
  FileLines lines(*storage);
  std::vector<std::string_view> batch_lines;
  batch_lines.reserve(kBatchLines);
  for (std::size_t b = 0; b < batches; ++b) {
    std::size_t start = b * kBatchLines;
    if (!reason.empty()) {
      not_written += total - start;
      break;
    }
    lines.Next(kBatchLines, batch_lines);
    auto started = StartBatch(connections_, id, **producer, topic, batch_lines);
    if (!started) {
      not_written += total - start;
      reason = started.error();
      break;
    }
    pending.push_back({batch_lines.size(), std::move(*started)});
    if (pending.size() >= kBatchesInFlight) settle();
  }
  while (!pending.empty()) settle();
  if (!reason.empty()) {
    sink_.Failed(NotWritten(not_written, reason), reason);
    return Fail(reason);
  }
  sink_.FileWritten();
  return {};
}

}  // namespace zq::modules
