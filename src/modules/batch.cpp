#include "modules/batch.hpp"

#include <deque>
#include <future>
#include <limits>
#include <optional>

#include "modules/lines.hpp"
#include "modules/test_tools.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"

namespace zq::modules {

namespace {

constexpr std::size_t kBatchLines = 5000;
// Batches of one file that send at the same time; more only add connections and memory.
constexpr std::size_t kBatchesInFlight = 8;

// Lines that point into text a batch keeps alive until it has been sent.
struct Lines {
  std::shared_ptr<const std::string> storage;
  std::vector<std::string_view> views;
};

using Outcome = kafka::Producer::BatchOutcome;

// Starts the batch's sending task, each batch on a producer of its own; the future tells what
// the cluster made of it.
Result<std::shared_future<Outcome>> writeKafka(Connections& connections, TaskGroup& tasks,
                                               const std::string& id, const std::string& topic,
                                               Lines lines) {
  if (!connections.FindClient(id)) return Fail(kNotConnected);
  auto producer = NewProducer(connections, id);
  if (!producer) return Fail(producer.error());
  PrintDiagnostic("batch启动成功");
  auto done = std::make_shared<std::promise<Outcome>>();
  std::shared_future<Outcome> outcome = done->get_future().share();
  tasks.Start([topic, lines = std::move(lines), producer = std::move(*producer), done]() mutable {
    Outcome result;
    if (!lines.views.empty()) result = producer->SendAll(topic, lines.views);
    if (result.failed > 0) PrintDiagnostic(result.error);
    // Let go: the producer closes here unless the connection still holds it.
    producer.reset();
    lines = {};
    done->set_value(std::move(result));
  });
  PrintDiagnostic("batch退出");
  return outcome;
}

std::string NotWritten(std::size_t lines, const std::string& reason) {
  return "批量写入失败，" + std::to_string(lines) + "行数据未写入:" + reason;
}

}  // namespace

BatchWriter::BatchWriter(Connections& connections, TaskGroup& tasks, BatchSink& sink)
    : connections_(connections), tasks_(tasks), sink_(sink) {}

Status BatchWriter::WriteText(const std::string& id, const std::string& topic,
                              const std::string& text) {
  if (text.empty()) return {};
  auto storage = std::make_shared<const std::string>(text);
  Lines lines{storage, SplitTextLines(*storage)};
  tasks_.Start([this, id, topic, lines = std::move(lines)]() mutable {
    std::size_t count = lines.views.size();
    auto started = writeKafka(connections_, tasks_, id, topic, std::move(lines));
    std::optional<Outcome> failure;
    if (!started) {
      failure = Outcome{count, started.error()};
    } else if (Outcome outcome = started->get(); outcome.failed > 0) {
      failure = std::move(outcome);
    }
    if (failure) {
      sink_.Failed(NotWritten(failure->failed, failure->error), failure->error);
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
    sink_.Failed("批量写入失败，文件未能读取，没有数据写入:" + content.error(), content.error());
    return Fail(content.error());
  }
  auto storage = std::make_shared<const std::string>(std::move(*content));
  std::vector<std::string_view> all = SplitFileLines(*storage);
  sink_.Started(all.size());

  struct Pending {
    std::size_t lines;
    std::shared_future<Outcome> outcome;
  };
  std::deque<Pending> pending;
  std::size_t not_written = 0;
  std::string reason;
  // Waits for the oldest batch in flight; a full batch the cluster took counts as progress.
  auto settle = [&] {
    Pending oldest = std::move(pending.front());
    pending.pop_front();
    const Outcome& outcome = oldest.outcome.get();
    if (outcome.failed > 0) {
      not_written += outcome.failed;
      if (reason.empty()) reason = outcome.error;
    } else if (oldest.lines == kBatchLines) {
      sink_.Progress(kBatchLines);
    }
  };
  // The last batch holds the rest and may be empty: it is started all the same. After a
  // failure no further batch starts; the batches in flight finish.
  std::size_t batches = all.size() / kBatchLines + 1;
  for (std::size_t b = 0; b < batches; ++b) {
    std::size_t start = b * kBatchLines;
    if (!reason.empty()) {
      not_written += all.size() - start;
      break;
    }
    std::size_t end = std::min(start + kBatchLines, all.size());
    Lines batch{storage, {all.begin() + static_cast<std::ptrdiff_t>(start),
                          all.begin() + static_cast<std::ptrdiff_t>(end)}};
    auto started = writeKafka(connections_, tasks_, id, topic, std::move(batch));
    if (!started) {
      not_written += all.size() - start;
      reason = started.error();
      break;
    }
    pending.push_back({end - start, std::move(*started)});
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
