#pragma once
// The test tools of an open connection: the test producer (one acknowledged message per send)
// and the test consumer (one run at a time, following a topic live).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "modules/messages.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"

namespace zq::modules {

// ---- test producer ----
// Makes a producer for the connection and files it as the connection's current one; the one
// before is let go. Answers the new producer, which batches hold while they send.
Result<std::shared_ptr<kafka::Producer>> NewProducer(Connections& connections,
                                                     const std::string& id);
struct Delivered {
  std::int32_t Partition;
  std::int64_t Offset;
};
Result<Delivered> OpenProducer(Connections& connections, const std::string& id,
                               const std::string& topic, const std::string& key,
                               const std::string& value,
                               const std::vector<kafka::Header>& headers = {});
// The test producer's headers field: one "NAME=VALUE" a line, in order, repeated names kept.
// The first "=" ends the name; in the name a backslash takes the character after it as it is
// ("\=" is a "=", "\\" a backslash). The value is the rest of the line as it is, possibly
// empty; a line break may be "\r\n". Blank lines are skipped, so an empty field has no
// headers. A line without "=" or with an empty name is refused with a text naming the line.
Result<std::vector<kafka::Header>> ParseHeaderLines(std::string_view text);
Status CloseProducer(Connections& connections, const std::string& id);

// ---- test consumer ----
// Where a run of the test consumer reports, from its own task.
class ConsumerSink {
 public:
  virtual ~ConsumerSink() = default;
  virtual void Row(const KafkaMsg& row) = 0;
  // The run has ended.
  virtual void Closed() = 0;
  // The run failed: `text` for the user, `cause` the cluster's own words.
  virtual void Error(const std::string& text, const std::string& cause) = 0;
};

class TestConsumer {
 public:
  TestConsumer(Connections& connections, TaskGroup& tasks, ConsumerSink& sink);

  Status OpenConsumer(const std::string& id, const std::string& topic, const std::string& group);
  Status NewConsumer(const std::string& id, const std::string& topic, const std::string& group);
  // Stops the current run (native "CloseConsumer"): the consumer stays with the connection.
  void StopConsumer();
  // Stops the current run and closes the connection's test consumer (CloseRole).
  Status CloseConsumer(const std::string& id);
  bool ConsumerIsRunning() const;

 private:
  struct Run;
  void ConsumerTask(std::shared_ptr<kafka::Consumer> consumer, std::shared_ptr<Run> run);
  void FinishRun(const std::shared_ptr<Run>& run);

  Connections& connections_;
  TaskGroup& tasks_;
  ConsumerSink& sink_;

  mutable std::mutex consumer_lock_;
  bool ConsumerRunning = false;
  std::shared_ptr<Run> current_run_;
};

}  // namespace zq::modules
