/*
 * Sends single test messages to a topic and follows a topic live, on connections looked up by id.
 * A send passes from OpenProducer through NewProducer, which files a fresh producer in the
 * connection's record, to the message's partition and offset. A live run starts in OpenConsumer:
 * NewConsumer files a consumer in the record, then ConsumerTask reads it on its own task and
 * reports to the sink. The run's state is shared under consumer_lock_, and stopping only raises a
 * signal that the task notices later.
 */
#include "modules/test_tools.hpp"

#include <chrono>
#include <thread>

#include "modules/messages.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

using namespace std::chrono_literals;

constexpr auto kConsumerPause = 300ms;

}  // namespace

// Held by both the task and current_run_. Each run has its own signal, so a stop raised for one
// run cannot end the next.
struct TestConsumer::Run {
  StopSignal ConsumerStop;
  std::shared_ptr<const Decoder> decoder = AsText();
};

TestConsumer::TestConsumer(Connections& connections, TaskGroup& tasks, ConsumerSink& sink)
    : connections_(connections), tasks_(tasks), sink_(sink) {}

// Clears the flag only while this run is still the current one, so a task that ends late does not
// mark a newer run as stopped.
void TestConsumer::FinishRun(const std::shared_ptr<Run>& run) {
  std::lock_guard guard(consumer_lock_);
  if (current_run_ == run) ConsumerRunning = false;
}

// Each turn pauses, waits for one event and hands on at most one row. Both ways out call FinishRun
// before the sink's Closed, with the lock released, so a sink that reacts by asking for the state
// or starting again is not blocked and does not find this run still marked as running.
void TestConsumer::ConsumerTask(std::shared_ptr<kafka::Consumer> consumer,
                                std::shared_ptr<Run> run) {
  auto stop = [&] {
    PrintDiagnostic("Consumer收到退出信号");
    FinishRun(run);
    sink_.Closed();
  };
  for (;;) {
    // The pause paces the page to about three messages a second; a stop is seen within it.
    run->ConsumerStop.WaitFor(kConsumerPause);
    std::optional<kafka::Consumer::Event> event;
    // Polling in short steps lets a stop be noticed on a quiet topic, where no event may come for
    // a long time.
    while (!run->ConsumerStop.Raised() && !(event = consumer->Next(100ms))) {
    }
    // The signal has to be tested first: when the wait ended because of a stop, event may be empty
    // and must not be dereferenced.
    if (run->ConsumerStop.Raised() || std::holds_alternative<kafka::Consumer::Ended>(*event)) {
      stop();
      break;
    }
    if (auto* error = std::get_if<kafka::ConsumerError>(&*event)) {
      PrintDiagnostic("Consumer消费报错:", error->text);
      FinishRun(run);
      sink_.Closed();
      sink_.Error(ErrorPageText(*error, text::Id::kConsumerStartFailed), error->text);
      break;
    }
    if (auto* message = std::get_if<kafka::Message>(&*event)) {
      // Decoding changes the message in place, so it comes before the move into the row.
      if (run->decoder->Rewrites(message->key, message->value)) run->decoder->Decode(*message);
      sink_.Row(ToKafkaMsg(std::move(*message)));
    }
  }
  // As with the viewer: the consumer stays with the connection but leaves the group, so that a
  // stopped test consumer keeps no partition from the viewer started next in the same group.
  (void)consumer->Close();
  PrintDiagnostic("Consumer退出");
}

Result<std::shared_ptr<kafka::Producer>> NewProducer(Connections& connections,
                                                     const std::string& id) {
  auto saved = connections.Config().FindSavedConnect(id);
  auto record = connections.FindClient(id);
  // Both are needed: the address and version come from the saved connection, the security settings
  // from the open one.
  if (!saved || !record) return Fail(text::Say(text::Id::kNotConnected));
  // No producer is made for a read-only connection, so nothing can send through one.
  if (auto writable = RequireWritable(*record); !writable) return Fail(writable.error());
  auto producer = kafka::Producer::Open(saved->Addr, saved->Version, record->Security);
  if (!producer) {
    PrintDiagnostic(producer.error());
    return Fail(producer.error());
  }
  // The previous producer is let go outside the registry lock: it closes here unless a batch
  // still sends with it.
  std::shared_ptr<kafka::Producer> previous;
  // The connection may have been closed while the producer was opening; then there is no record to
  // file it in and the caller is told so.
  if (!connections.UpdateClient(
          id, [&](ClientStruct& r) { previous = std::exchange(r.Producer, *producer); })) {
    return Fail(text::Say(text::Id::kNotConnected));
  }
  previous.reset();
  PrintDiagnostic("debug producer connected.");
  return *producer;
}

// The producer stays filed after the send, until the next NewProducer or CloseProducer. The local
// handle keeps it alive during Send even if another call replaces it in the record meanwhile.
Result<Delivered> OpenProducer(Connections& connections, const std::string& id,
                               const std::string& topic, const std::string& key,
                               const std::string& value,
                               const std::vector<kafka::Header>& headers) {
  auto record = connections.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  if (auto writable = RequireWritable(*record); !writable) return Fail(writable.error());
  auto producer = NewProducer(connections, id);
  if (!producer) return Fail(producer.error());
  auto sent = (*producer)->Send(topic, key, value, headers);
  if (!sent) return Fail(sent.error());
  return Delivered{sent->partition, sent->offset};
}

Result<std::vector<kafka::Header>> ParseHeaderLines(std::string_view text) {
  std::vector<kafka::Header> headers;
  std::size_t number = 0;
  // For "a=1\nb=2" (7 characters) the first line ends at 3 and start becomes 4; the second ends at
  // 7 and start becomes 8, which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines are counted too, so the number in a refusal matches the line the user sees in
    // the field.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    kafka::Header header;
    bool split = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // "a\=b=c" gives the name "a=b" and the value "c". A backslash at the very end of the line
      // has nothing to take and stays in the name.
      if (line[i] == '\\' && i + 1 < line.size()) {
        header.name += line[++i];
      } else if (line[i] == '=') {
        // "a=" gives a value that is present but empty, not an absent one; "a=b=c" gives "b=c",
        // since the scan stops at the first split.
        header.value.emplace(line.substr(i + 1));
        split = true;
        break;
      } else {
        header.name += line[i];
      }
    }
    const std::string place = std::to_string(number);
    if (!split) return Fail(text::Say(text::Id::kHeaderLineNoEquals, {place}));
    if (header.name.empty()) return Fail(text::Say(text::Id::kHeaderLineNoName, {place}));
    headers.push_back(std::move(header));
  }
  return headers;
}

Status CloseProducer(Connections& connections, const std::string& id) {
  std::shared_ptr<kafka::Producer> producer;
  // Taken out of the record first, so no later lookup can pick it up while the holders are
  // counted.
  connections.UpdateClient(id, [&](ClientStruct& r) { producer = std::exchange(r.Producer, nullptr); });
  // Only the last holder closes it; a batch still sending keeps it open until it ends.
  if (producer && producer.use_count() == 1) {
    if (auto closed = producer->Close(); !closed) {
      PrintDiagnostic("producer关闭失败", closed.error());
      // After a failed close the producer goes back so that closing can be tried again, unless a
      // newer one has been filed meanwhile.
      connections.UpdateClient(id, [&](ClientStruct& r) {
        if (!r.Producer) r.Producer = producer;
      });
      return closed;
    }
  }
  return {};
}

Status TestConsumer::NewConsumer(const std::string& id, const std::string& topic,
                                 const std::string& group) {
  auto saved = connections_.Config().FindSavedConnect(id);
  auto record = connections_.FindClient(id);
  if (!saved || !record) return Fail(text::Say(text::Id::kNotConnected));
  std::shared_ptr<kafka::Consumer> previous;
  // The old consumer is detached and closed before the new one opens, so the two are not in the
  // same group together. If a later step fails, the connection is left without a test consumer.
  connections_.UpdateClient(id, [&](ClientStruct& r) { previous = std::exchange(r.Consumer, nullptr); });
  if (previous) (void)previous->Close();
  const kafka::Consumer::Options options{.auto_commit = !record->ReadOnly,
                                         .from_oldest = false,
                                         .partition_ends = false,
                                         .commit_before_join = {},
                                         .select = {},
                                         .keep = {}};
  // Only a starting value; both branches below replace it.
  Result<std::shared_ptr<kafka::Consumer>> consumer = Fail(text::Say(text::Id::kNotConnected));
  if (record->ReadOnly) {
    // On a read-only connection the consumer is no member of the group: it reads every partition
    // from where a member would start (the group's offsets, else the newest) and commits nothing.
    auto partitions = record->Client->Partitions(topic);
    if (!partitions) return Fail(partitions.error());
    std::vector<kafka::PartitionOffset> positions;
    for (const auto& partition : *partitions) {
      positions.push_back({topic, partition.id, kafka::kStored});
    }
    consumer = kafka::Consumer::OpenAt(saved->Addr, group, positions, saved->Version, options,
                                       record->Security);
  } else {
    consumer = kafka::Consumer::Open(saved->Addr, group, {topic}, saved->Version, options,
                                     record->Security);
  }
  if (!consumer) {
    PrintDiagnostic(consumer.error());
    return Fail(consumer.error());
  }
  // If the connection went away while the consumer was opening, no record will own it, so it is
  // closed here.
  if (!connections_.UpdateClient(id, [&](ClientStruct& r) { r.Consumer = *consumer; })) {
    (void)(*consumer)->Close();
    return Fail(text::Say(text::Id::kNotConnected));
  }
  PrintDiagnostic("debug consumer connected.");
  return {};
}

Status TestConsumer::OpenConsumer(const std::string& id, const std::string& topic,
                                  const std::string& group) {
  {
    std::lock_guard guard(consumer_lock_);
    // Starting again during a run counts as success and leaves that run as it is, even for another
    // topic or group.
    if (ConsumerRunning) {
      PrintDiagnostic("consumer已启动，不能重复启动");
      return {};
    }
  }
  if (!connections_.FindClient(id)) return Fail(text::Say(text::Id::kNotConnected));
  if (auto made = NewConsumer(id, topic, group); !made) return made;
  PrintDiagnostic("Consumer启动");
  // Looked up afresh because NewConsumer has just changed the record, and the connection may have
  // closed since.
  auto record = connections_.FindClient(id);
  if (!record || !record->Consumer) return Fail(text::Say(text::Id::kNotConnected));
  auto run = std::make_shared<Run>();
  // The run keeps the decoder it starts with.
  run->decoder = record->Decoder;
  {
    std::lock_guard guard(consumer_lock_);
    // Set before the task starts: a task that ended at once would otherwise clear the flag first
    // and leave it stuck at true.
    ConsumerRunning = true;
    current_run_ = run;
  }
  // The task holds the consumer and the run itself but only a plain pointer to this object, which
  // must therefore outlive it.
  tasks_.Start([this, consumer = record->Consumer, run] { ConsumerTask(consumer, run); });
  return {};
}

// Returns without waiting for the task. ConsumerRunning stays true until the task reaches
// FinishRun, so an OpenConsumer called straight afterwards may still find the old run and do
// nothing.
void TestConsumer::StopConsumer() {
  std::lock_guard guard(consumer_lock_);
  if (ConsumerRunning) {
    current_run_->ConsumerStop.Raise();
    PrintDiagnostic("consumer 结束信号写入成功");
  } else {
    PrintDiagnostic("consumer异常:未启动时直接调用了关闭");
  }
}

Status TestConsumer::CloseConsumer(const std::string& id) {
  {
    // The lock is released before the consumer is closed, so the ending task can take it in
    // FinishRun meanwhile.
    std::lock_guard guard(consumer_lock_);
    if (ConsumerRunning) current_run_->ConsumerStop.Raise();
  }
  return connections_.CloseRoleConsumer(id, &ClientStruct::Consumer, "consumer关闭失败", "Consumer关闭成功");
}

bool TestConsumer::ConsumerIsRunning() const {
  std::lock_guard guard(consumer_lock_);
  return ConsumerRunning;
}

}  // namespace zq::modules
