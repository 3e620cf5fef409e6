#pragma once
// Private to the Kafka layer (kafka_*.cpp): the librdkafka handle every Kafka type owns, and the
// settings and helpers they share. The public interface is modules/kafka.hpp.

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "modules/kafka.hpp"

// Releases before 2.6.1 send a SCRAM client-final message that Kafka 4 brokers refuse as a wrong
// password; tools/librdkafka builds the release the program links.
static_assert(RD_KAFKA_VERSION >= 0x020601ff, "librdkafka 2.6.1 or later is needed (tools/librdkafka)");

namespace zq::kafka {

// librdkafka takes names as C strings: a NUL byte would quietly cut a name down to another one
// (a message meant for "a\0b" would land in "a").
Status WholeName(std::string_view what, const std::string& name);

std::string JoinBrokers(const std::vector<std::string>& brokers);

ConfSettings CommonSettings(const KafkaVersion& version, Component component,
                            const Security& security);

struct ListDeleter {
  void operator()(rd_kafka_topic_partition_list_t* list) const {
    rd_kafka_topic_partition_list_destroy(list);
  }
};
using PartitionList = std::unique_ptr<rd_kafka_topic_partition_list_t, ListDeleter>;

// An admin request's options, its reply queue and its result event, each released with it.
struct AdminOptionsDeleter {
  void operator()(rd_kafka_AdminOptions_t* options) const { rd_kafka_AdminOptions_destroy(options); }
};
struct QueueDeleter {
  void operator()(rd_kafka_queue_t* queue) const { rd_kafka_queue_destroy(queue); }
};
struct EventDeleter {
  void operator()(rd_kafka_event_t* event) const { rd_kafka_event_destroy(event); }
};
using AdminOptions = std::unique_ptr<rd_kafka_AdminOptions_t, AdminOptionsDeleter>;
using Queue = std::unique_ptr<rd_kafka_queue_t, QueueDeleter>;
using AdminEvent = std::unique_ptr<rd_kafka_event_t, EventDeleter>;

// One librdkafka handle: its configuration, its brokers, its error callback and, for handles
// that nobody else polls, a thread that serves its events.
class Handle {
 public:
  using ErrorSink = std::function<void(int code, std::string text)>;

  static Result<std::unique_ptr<Handle>> Create(rd_kafka_type_t type, const ConfSettings& settings,
                                                const std::vector<std::string>& brokers,
                                                bool own_poller, ErrorSink sink = {},
                                                bool delivery_reports = false,
                                                std::optional<SecurityFailure>* why = nullptr);

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  ~Handle();

  rd_kafka_t* get() const { return rk_; }

  // Waits until a broker answers a metadata request: fails as soon as every broker is known to
  // be down, and after the metadata timeout at the latest. With a topic, the request is about
  // it, so the handle knows its partitions' leaders before it reads them.
  Status WaitReachable(rd_kafka_topic_t* topic = nullptr);

  // Whether every broker has been reported down, and the most telling error text so far.
  std::pair<bool, std::string> LastError();
  // A failed login or TLS set-up, which librdkafka would retry for ever.
  std::optional<kafka::SecurityFailure> FailedSecurity();

 private:
  Handle() = default;

  static void OnError(rd_kafka_t*, int err, const char* reason, void* opaque);

  // Defined with the producer, whose sends are the only ones that ask for delivery reports.
  static void OnDelivery(rd_kafka_t*, const rd_kafka_message_t* msg, void*);

  rd_kafka_t* rk_ = nullptr;
  rd_kafka_queue_t* main_queue_ = nullptr;
  std::thread poller_;
  std::atomic<bool> stop_ = false;
  std::mutex lock_;
  bool all_down_ = false;
  std::string last_error_text_;
  std::optional<kafka::SecurityFailure> security_failure_;
  ErrorSink sink_;
};

}  // namespace zq::kafka
