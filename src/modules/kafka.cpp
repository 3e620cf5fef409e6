#include "modules/kafka.hpp"

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zq::kafka {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMetadataMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(kMetadataTimeout).count());
// A consumer's unread events are bounded, so a slow reader never piles up large messages.
constexpr std::size_t kMaxQueuedEvents = 256;
// How long a close waits for librdkafka to free a consumer.
constexpr auto kCloseWait = std::chrono::seconds(10);

// librdkafka takes names as C strings: a NUL byte would quietly cut a name down to another one
// (a message meant for "a\0b" would land in "a").
Status WholeName(std::string_view what, const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    return Fail(std::string(what) + " holds a NUL byte");
  }
  return {};
}

std::string JoinBrokers(const std::vector<std::string>& brokers) {
  std::string joined;
  for (const auto& broker : brokers) {
    if (broker.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += broker;
  }
  return joined;
}

ConfSettings CommonSettings(const KafkaVersion& version, Component component) {
  ConfSettings settings = {
      {"socket.connection.setup.timeout.ms", "5000"},
      {"api.version.request.timeout.ms", "5000"},
      {"socket.timeout.ms", "5000"},
  };
  for (auto& setting : VersionSettings(version, component)) settings.push_back(setting);
  return settings;
}

struct ListDeleter {
  void operator()(rd_kafka_topic_partition_list_t* list) const {
    rd_kafka_topic_partition_list_destroy(list);
  }
};
using PartitionList = std::unique_ptr<rd_kafka_topic_partition_list_t, ListDeleter>;

struct MetadataDeleter {
  void operator()(const rd_kafka_metadata_t* md) const { rd_kafka_metadata_destroy(md); }
};
using Metadata = std::unique_ptr<const rd_kafka_metadata_t, MetadataDeleter>;

}  // namespace

ConfSettings VersionSettings(const KafkaVersion& version, Component component) {
  if (version.IsZero()) return {};
  constexpr KafkaVersion k0_9{{0, 9, 0, 0}};
  constexpr KafkaVersion k0_10{{0, 10, 0, 0}};
  KafkaVersion v = version;
  if (component == Component::kGroupClient && v < k0_9) v = k0_9;
  // Brokers before 0.10 cannot tell their protocol versions; librdkafka must be told.
  if (v < k0_9) return {{"api.version.request", "false"}, {"broker.version.fallback", "0.8.2"}};
  if (v < k0_10) return {{"api.version.request", "false"}, {"broker.version.fallback", "0.9.0"}};
  return {{"broker.version.fallback", v.ToString()}};
}

// One librdkafka handle: its configuration, its brokers, its error callback and, for handles
// that nobody else polls, a thread that serves its events.
class Handle {
 public:
  using ErrorSink = std::function<void(int code, std::string text)>;

  static Result<std::unique_ptr<Handle>> Create(rd_kafka_type_t type, const ConfSettings& settings,
                                                const std::vector<std::string>& brokers,
                                                bool own_poller, ErrorSink sink = {},
                                                bool delivery_reports = false) {
    auto handle = std::unique_ptr<Handle>(new Handle());
    handle->sink_ = std::move(sink);
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    for (const auto& [name, value] : settings) {
      if (auto whole = WholeName(name, value); !whole) {
        rd_kafka_conf_destroy(conf);
        return Fail(whole.error());
      }
      if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) !=
          RD_KAFKA_CONF_OK) {
        rd_kafka_conf_destroy(conf);
        return Fail(errstr);
      }
    }
    rd_kafka_conf_set_opaque(conf, handle.get());
    rd_kafka_conf_set_error_cb(conf, &Handle::OnError);
    if (delivery_reports) rd_kafka_conf_set_dr_msg_cb(conf, &Handle::OnDelivery);
    // librdkafka's own log lines would only reach a console nobody reads.
    rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
    handle->rk_ = rd_kafka_new(type, conf, errstr, sizeof errstr);
    if (handle->rk_ == nullptr) {
      rd_kafka_conf_destroy(conf);
      return Fail(errstr);
    }
    std::string joined = JoinBrokers(brokers);
    if (joined.empty() || rd_kafka_brokers_add(handle->rk_, joined.c_str()) == 0) {
      return Fail("no valid broker address in \"" + joined + "\"");
    }
    if (own_poller) {
      // Polling the main queue (rather than rd_kafka_poll) lets the close wake the poll at once.
      handle->main_queue_ = rd_kafka_queue_get_main(handle->rk_);
      handle->poller_ = std::thread([h = handle.get()] {
        while (!h->stop_.load()) rd_kafka_queue_poll_callback(h->main_queue_, 100);
      });
    }
    return handle;
  }

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  ~Handle() {
    stop_ = true;
    if (main_queue_ != nullptr) rd_kafka_queue_yield(main_queue_);
    if (poller_.joinable()) poller_.join();
    if (main_queue_ != nullptr) rd_kafka_queue_destroy(main_queue_);
    if (rk_ != nullptr) rd_kafka_destroy(rk_);
  }

  rd_kafka_t* get() const { return rk_; }

  // Waits until a broker answers a metadata request: fails as soon as every broker is known to
  // be down, and after the metadata timeout at the latest.
  Status WaitReachable() {
    auto deadline = Clock::now() + kMetadataTimeout;
    for (;;) {
      const rd_kafka_metadata_t* md = nullptr;
      rd_kafka_resp_err_t err = rd_kafka_metadata(rk_, 0, nullptr, &md, 250);
      if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
        rd_kafka_metadata_destroy(md);
        return {};
      }
      auto [all_down, text] = LastError();
      if (all_down || Clock::now() >= deadline) {
        return Fail(text.empty() ? rd_kafka_err2str(err) : text);
      }
      if (poller_.joinable() == false) rd_kafka_poll(rk_, 0);
    }
  }

  // Whether every broker has been reported down, and the most telling error text so far.
  std::pair<bool, std::string> LastError() {
    std::lock_guard guard(lock_);
    return {all_down_, last_error_text_};
  }

 private:
  Handle() = default;

  static void OnError(rd_kafka_t*, int err, const char* reason, void* opaque) {
    auto* self = static_cast<Handle*>(opaque);
    std::string text = reason != nullptr ? reason : rd_kafka_err2str(rd_kafka_resp_err_t(err));
    {
      std::lock_guard guard(self->lock_);
      // "All brokers down" says less than the transport error that led to it.
      if (err != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN || self->last_error_text_.empty()) {
        self->last_error_text_ = text;
      }
      // librdkafka says so once; the failed reconnect that follows within milliseconds must not
      // hide it from a wait that looks only after it.
      if (err == RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN) self->all_down_ = true;
    }
    if (self->sink_) self->sink_(err, std::move(text));
  }

  static void OnDelivery(rd_kafka_t*, const rd_kafka_message_t* msg, void*);

  rd_kafka_t* rk_ = nullptr;
  rd_kafka_queue_t* main_queue_ = nullptr;
  std::thread poller_;
  std::atomic<bool> stop_ = false;
  std::mutex lock_;
  bool all_down_ = false;
  std::string last_error_text_;
  ErrorSink sink_;
};

// The outcome of one send of one or more messages: each message's delivery report counts down.
class Completion {
 public:
  explicit Completion(std::size_t pending) : pending_(pending) {}

  void Report(const rd_kafka_message_t* msg) {
    std::lock_guard guard(lock_);
    if (msg->err) {
      // Messages are only purged once their time is up (see WaitOrGiveUp).
      auto err = msg->err == RD_KAFKA_RESP_ERR__PURGE_QUEUE ||
                         msg->err == RD_KAFKA_RESP_ERR__PURGE_INFLIGHT
                     ? RD_KAFKA_RESP_ERR__MSG_TIMED_OUT
                     : msg->err;
      if (failed_++ == 0) error_ = rd_kafka_err2str(err);
    } else {
      partition_ = msg->partition;
      offset_ = msg->offset;
    }
    if (--pending_ == 0) done_.notify_all();
  }
  // A message that never reached the queue.
  void Refused(rd_kafka_resp_err_t err) {
    std::lock_guard guard(lock_);
    if (failed_++ == 0) error_ = rd_kafka_err2str(err);
    if (--pending_ == 0) done_.notify_all();
  }
  void Wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return pending_ == 0; });
  }
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    return done_.wait_until(guard, deadline, [this] { return pending_ == 0; });
  }

  std::size_t failed() const { return failed_; }
  const std::string& error() const { return error_; }
  std::int32_t partition() const { return partition_; }
  std::int64_t offset() const { return offset_; }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  std::size_t pending_;
  std::size_t failed_ = 0;
  std::string error_;
  std::int32_t partition_ = -1;
  std::int64_t offset_ = -1;
};

void Handle::OnDelivery(rd_kafka_t*, const rd_kafka_message_t* msg, void*) {
  if (msg->_private != nullptr) static_cast<Completion*>(msg->_private)->Report(msg);
}

// ---- Client ---------------------------------------------------------------------------------

Client::Client(std::unique_ptr<Handle> handle, ConfSettings settings)
    : handle_(std::move(handle)), settings_(std::move(settings)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::Open(const std::vector<std::string>& brokers,
                                             const KafkaVersion& version, Component component) {
  ConfSettings settings = CommonSettings(version, component);
  // Browsing must never create the topics it looks at.
  settings.emplace_back("allow.auto.create.topics", "false");
  auto handle = Handle::Create(RD_KAFKA_PRODUCER, settings, brokers, true);
  if (!handle) return Fail(handle.error());
  if (auto reachable = (*handle)->WaitReachable(); !reachable) return Fail(reachable.error());
  settings.emplace(settings.begin(), "bootstrap.servers", JoinBrokers(brokers));
  return std::shared_ptr<Client>(new Client(std::move(*handle), std::move(settings)));
}

Result<std::shared_ptr<Client>> Client::OpenAdmin(const std::vector<std::string>& brokers,
                                                  const KafkaVersion& version) {
  auto client = Open(brokers, version, Component::kKafkaClient);
  if (!client) return client;
  rd_kafka_t* rk = (*client)->handle_->get();
  const rd_kafka_metadata_t* raw = nullptr;
  if (auto err = rd_kafka_metadata(rk, 0, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  std::int32_t controller = rd_kafka_controllerid(rk, 0);
  bool known = false;
  for (int i = 0; i < md->broker_cnt; ++i) known = known || md->brokers[i].id == controller;
  if (controller < 0 || !known) return Fail("no controller found in the cluster");
  return client;
}

Result<std::vector<std::string>> Client::Topics() {
  const rd_kafka_metadata_t* raw = nullptr;
  if (auto err = rd_kafka_metadata(handle_->get(), 1, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  std::vector<std::string> names;
  names.reserve(md->topic_cnt);
  for (int i = 0; i < md->topic_cnt; ++i) names.emplace_back(md->topics[i].topic);
  return names;
}

Result<std::vector<Broker>> Client::Brokers() {
  const rd_kafka_metadata_t* raw = nullptr;
  if (auto err = rd_kafka_metadata(handle_->get(), 0, nullptr, &raw, kMetadataMs); err) {
    return Fail(rd_kafka_err2str(err));
  }
  Metadata md(raw);
  std::vector<Broker> brokers;
  for (int i = 0; i < md->broker_cnt; ++i) {
    brokers.push_back({md->brokers[i].id, std::string(md->brokers[i].host) + ":" +
                                              std::to_string(md->brokers[i].port)});
  }
  return brokers;
}

Result<std::vector<PartitionInfo>> Client::Partitions(const std::string& topic) {
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(handle_->get(), topic.c_str(), nullptr);
  if (rkt == nullptr) return Fail(rd_kafka_err2str(rd_kafka_last_error()));
  const rd_kafka_metadata_t* raw = nullptr;
  auto err = rd_kafka_metadata(handle_->get(), 0, rkt, &raw, kMetadataMs);
  rd_kafka_topic_destroy(rkt);
  if (err) return Fail(rd_kafka_err2str(err));
  Metadata md(raw);
  if (md->topic_cnt < 1) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART));
  const rd_kafka_metadata_topic_t& meta = md->topics[0];
  if (meta.err) return Fail(rd_kafka_err2str(meta.err));
  auto address = [&](std::int32_t id) -> std::string {
    for (int i = 0; i < md->broker_cnt; ++i) {
      if (md->brokers[i].id == id) {
        return std::string(md->brokers[i].host) + ":" + std::to_string(md->brokers[i].port);
      }
    }
    return "";
  };
  std::vector<PartitionInfo> partitions;
  partitions.reserve(meta.partition_cnt);
  for (int i = 0; i < meta.partition_cnt; ++i) {
    const auto& p = meta.partitions[i];
    PartitionInfo info{p.id, p.leader >= 0 ? address(p.leader) : "", {}};
    info.replicas.assign(p.replicas, p.replicas + p.replica_cnt);
    partitions.push_back(std::move(info));
  }
  return partitions;
}

std::vector<std::int64_t> Client::Offsets(const std::string& topic,
                                          std::span<const std::int32_t> partitions,
                                          std::int64_t time) {
  std::vector<std::int64_t> offsets(partitions.size(), -1);
  if (partitions.empty() || !WholeName("topic name", topic)) return offsets;
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(partitions.size())));
  for (std::int32_t partition : partitions) {
    rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), partition)->offset = time;
  }
  // offsets_for_times with -1/-2 answers the watermarks and, unlike the watermark query of this
  // librdkafka release, keeps to its timeout.
  if (rd_kafka_offsets_for_times(handle_->get(), list.get(), kMetadataMs)) return offsets;
  for (int i = 0; i < list->cnt; ++i) {
    const auto& element = list->elems[i];
    if (element.err) continue;
    for (std::size_t j = 0; j < partitions.size(); ++j) {
      if (partitions[j] == element.partition) offsets[j] = element.offset;
    }
  }
  return offsets;
}

std::int64_t Client::Offset(const std::string& topic, std::int32_t partition, std::int64_t time) {
  return Offsets(topic, std::span(&partition, 1), time)[0];
}

Result<std::vector<std::string>> Client::ListGroups() {
  const rd_kafka_group_list* list = nullptr;
  auto err = rd_kafka_list_groups(handle_->get(), nullptr, &list, kMetadataMs);
  // A partial answer (some broker did not reply) still lists the groups of the others.
  if (err && err != RD_KAFKA_RESP_ERR__PARTIAL) return Fail(rd_kafka_err2str(err));
  std::vector<std::string> names;
  if (list != nullptr) {
    for (int i = 0; i < list->group_cnt; ++i) names.emplace_back(list->groups[i].group);
    rd_kafka_group_list_destroy(list);
  }
  return names;
}

Status Client::CreateTopic(const std::string& name, int partitions, int replication) {
  if (auto whole = WholeName("topic name", name); !whole) return whole;
  char errstr[512];
  rd_kafka_t* rk = handle_->get();
  rd_kafka_NewTopic_t* topic =
      rd_kafka_NewTopic_new(name.c_str(), partitions, replication, errstr, sizeof errstr);
  if (topic == nullptr) return Fail(errstr);
  rd_kafka_AdminOptions_t* options = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
  rd_kafka_AdminOptions_set_request_timeout(options, 10000, errstr, sizeof errstr);
  rd_kafka_AdminOptions_set_operation_timeout(options, 10000, errstr, sizeof errstr);
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  rd_kafka_CreateTopics(rk, &topic, 1, options, queue);
  rd_kafka_event_t* event = rd_kafka_queue_poll(queue, 25000);
  Status status;
  if (event == nullptr) {
    status = Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  } else if (rd_kafka_event_error(event)) {
    status = Fail(rd_kafka_event_error_string(event));
  } else {
    size_t count = 0;
    const rd_kafka_topic_result_t** results = rd_kafka_CreateTopics_result_topics(
        rd_kafka_event_CreateTopics_result(event), &count);
    for (size_t i = 0; i < count; ++i) {
      if (rd_kafka_topic_result_error(results[i])) {
        const char* text = rd_kafka_topic_result_error_string(results[i]);
        status = Fail(text != nullptr ? text : rd_kafka_err2str(rd_kafka_topic_result_error(results[i])));
      }
    }
  }
  if (event != nullptr) rd_kafka_event_destroy(event);
  rd_kafka_queue_destroy(queue);
  rd_kafka_AdminOptions_destroy(options);
  rd_kafka_NewTopic_destroy(topic);
  return status;
}

// ---- Producer -------------------------------------------------------------------------------

namespace {

// A send runs on the page's thread for the test producer: its wait must stay bounded.
constexpr int kMessageTimeoutMs = 10000;
constexpr int kCloseFlushMs = 10000;

// A message whose request a lost connection cut off can outlive its timeout inside librdkafka
// (18 s after a broker was killed, on this program's batches); what is still waiting once every
// message's time is up is purged, so a send never waits longer than the timeout. Every message
// has been queued by the time this starts, so each has had its whole time at the deadline.
void WaitOrGiveUp(rd_kafka_t* rk, Completion& completion) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
  if (completion.WaitUntil(deadline)) return;
  rd_kafka_purge(rk, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
  completion.Wait();
}

}  // namespace

Producer::Producer(std::unique_ptr<Handle> handle, ConfSettings settings)
    : handle_(std::move(handle)), settings_(std::move(settings)) {}

Producer::~Producer() { (void)Close(); }

Result<std::shared_ptr<Producer>> Producer::Open(const std::vector<std::string>& brokers,
                                                 const KafkaVersion& version) {
  ConfSettings settings = CommonSettings(version, Component::kKafkaClient);
  settings.emplace_back("acks", "all");
  settings.emplace_back("partitioner", "random");
  settings.emplace_back("message.timeout.ms", std::to_string(kMessageTimeoutMs));
  auto handle = Handle::Create(RD_KAFKA_PRODUCER, settings, brokers, true, {}, true);
  if (!handle) return Fail(handle.error());
  if (auto reachable = (*handle)->WaitReachable(); !reachable) return Fail(reachable.error());
  settings.emplace(settings.begin(), "bootstrap.servers", JoinBrokers(brokers));
  return std::shared_ptr<Producer>(new Producer(std::move(*handle), std::move(settings)));
}

Result<Producer::Delivered> Producer::Send(const std::string& topic, const std::string& key,
                                           const std::string& value) {
  std::lock_guard guard(close_lock_);
  if (!handle_) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__DESTROY));
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  Completion completion(1);
  // Non-null pointers of length 0 make an empty key or value present rather than absent.
  auto err = rd_kafka_producev(
      handle_->get(), RD_KAFKA_V_TOPIC(topic.c_str()),
      RD_KAFKA_V_KEY(const_cast<char*>(key.data()), key.size()),
      RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
      RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_OPAQUE(&completion), RD_KAFKA_V_END);
  if (err) return Fail(rd_kafka_err2str(err));
  WaitOrGiveUp(handle_->get(), completion);
  if (completion.failed() > 0) return Fail(completion.error());
  return Delivered{completion.partition(), completion.offset()};
}

Producer::BatchOutcome Producer::SendAll(const std::string& topic,
                                         std::span<const std::string_view> values) {
  std::lock_guard guard(close_lock_);
  if (!handle_) return {values.size(), rd_kafka_err2str(RD_KAFKA_RESP_ERR__DESTROY)};
  if (auto whole = WholeName("topic name", topic); !whole) return {values.size(), whole.error()};
  Completion completion(values.size());
  static const char kEmptyKey[1] = {0};
  for (std::string_view value : values) {
    for (;;) {
      auto err = rd_kafka_producev(
          handle_->get(), RD_KAFKA_V_TOPIC(topic.c_str()),
          RD_KAFKA_V_KEY(const_cast<char*>(kEmptyKey), std::size_t{0}),
          RD_KAFKA_V_VALUE(const_cast<char*>(value.empty() ? kEmptyKey : value.data()),
                           value.size()),
          RD_KAFKA_V_MSGFLAGS(0), RD_KAFKA_V_OPAQUE(&completion), RD_KAFKA_V_END);
      if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        // The poll thread frees room as deliveries come back.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (err) completion.Refused(err);
      break;
    }
  }
  WaitOrGiveUp(handle_->get(), completion);
  return {completion.failed(), completion.error()};
}

Status Producer::Close() {
  std::lock_guard guard(close_lock_);
  if (!handle_) return {};
  Status status;
  if (rd_kafka_flush(handle_->get(), kCloseFlushMs) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    // What is still queued fails now rather than keeping the close waiting.
    rd_kafka_purge(handle_->get(), RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
    rd_kafka_flush(handle_->get(), 1000);
    status = Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__TIMED_OUT));
  }
  handle_.reset();
  return status;
}

// ---- Errors ---------------------------------------------------------------------------------

ErrorClass Classify(const ConsumerError& error) {
  switch (error.code) {
    case RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED:
      return ErrorClass::kGroupAuthorization;
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR__MSG_TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TIMED_OUT_QUEUE:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
      return ErrorClass::kTimeout;
    case RD_KAFKA_RESP_ERR__TRANSPORT:
      return error.text.find("timed out") != std::string::npos ? ErrorClass::kTimeout
                                                                 : ErrorClass::kConnectionLost;
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR_NETWORK_EXCEPTION:
      return ErrorClass::kConnectionLost;
    default:
      return ErrorClass::kOther;
  }
}

// ---- Consumer -------------------------------------------------------------------------------

namespace {

constexpr auto kCommitWait = std::chrono::seconds(5);

// The coordinator takes a commit from a client that is not a member while the group has no
// members (generation -1), so offsets committed before the consumer subscribes are where it
// starts. The wait is bounded: the caller is often the page's thread.
void CommitBeforeJoin(rd_kafka_t* rk, const std::vector<PartitionOffset>& offsets) {
  if (offsets.empty()) return;
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(offsets.size())));
  for (const auto& start : offsets) {
    rd_kafka_topic_partition_list_add(list.get(), start.topic.c_str(), start.partition)->offset =
        start.offset;
  }
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  if (rd_kafka_commit_queue(rk, list.get(), queue, nullptr, nullptr) ==
      RD_KAFKA_RESP_ERR_NO_ERROR) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCommitWait).count();
    if (rd_kafka_event_t* event = rd_kafka_queue_poll(queue, static_cast<int>(wait))) {
      rd_kafka_event_destroy(event);
    }
  }
  rd_kafka_queue_destroy(queue);
}

}  // namespace

class Consumer::Impl {
 public:
  // Runs on the owning thread until Close: polls, queues what arrives, then leaves the group.
  void Run() {
    while (!stop_.load()) {
      {
        std::unique_lock guard(lock_);
        room_.wait_for(guard, std::chrono::milliseconds(100),
                       [&] { return events_.size() < kMaxQueuedEvents || stop_.load(); });
        if (events_.size() >= kMaxQueuedEvents) continue;
      }
      rd_kafka_message_t* msg = rd_kafka_consumer_poll(handle_->get(), 100);
      if (msg == nullptr) continue;
      if (msg->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
        Push(PartitionEnd{msg->partition, msg->offset});
      } else if (msg->err) {
        Push(ConsumerError{msg->err, rd_kafka_message_errstr(msg)});
      } else {
        Message m;
        if (msg->rkt != nullptr) m.topic = rd_kafka_topic_name(msg->rkt);
        m.partition = msg->partition;
        m.offset = msg->offset;
        if (msg->key != nullptr) m.key.assign(static_cast<const char*>(msg->key), msg->key_len);
        if (msg->payload != nullptr) {
          m.value.assign(static_cast<const char*>(msg->payload), msg->len);
        }
        rd_kafka_timestamp_type_t type;
        std::int64_t ts = rd_kafka_message_timestamp(msg, &type);
        m.timestamp_ms = ts;
        Push(std::move(m));
      }
      rd_kafka_message_destroy(msg);
    }
    rd_kafka_consumer_close(handle_->get());
    {
      // The group is left: the stream ends for its readers now, before the handle goes.
      std::lock_guard guard(lock_);
      ended_ = true;
      ready_.notify_all();
    }
    handle_.reset();
    std::lock_guard guard(lock_);
    destroyed_ = true;
    ready_.notify_all();
  }

  void Push(Event event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    ready_.notify_one();
  }

  std::optional<Event> Next(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    ready_.wait_for(guard, timeout, [&] { return !events_.empty() || ended_; });
    if (!events_.empty()) {
      Event event = std::move(events_.front());
      events_.pop_front();
      room_.notify_one();
      return event;
    }
    if (ended_) return Ended{};
    return std::nullopt;
  }

  Status Close() {
    std::lock_guard guard(close_lock_);
    stop_ = true;
    room_.notify_all();
    if (!thread_.joinable()) return {};
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return {};
    }
    std::unique_lock wait(lock_);
    bool destroyed = ready_.wait_for(wait, kCloseWait, [&] { return destroyed_; });
    wait.unlock();
    if (destroyed) {
      thread_.join();
    } else {
      // librdkafka 2.0.2 can hang for good freeing a consumer that has left its group. The group
      // is left and the stream has ended; the owning thread keeps its share of this object and
      // is let go rather than freezing whoever closes (often the page's thread).
      thread_.detach();
    }
    return {};
  }

  std::unique_ptr<Handle> handle_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::mutex close_lock_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Event> events_;
  bool ended_ = false;      // the stream has ended
  bool destroyed_ = false;  // the librdkafka handle is freed
};

Consumer::Consumer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Consumer::~Consumer() { (void)Close(); }

Result<std::shared_ptr<Consumer>> Consumer::Open(const std::vector<std::string>& brokers,
                                                 const std::string& group,
                                                 const std::vector<std::string>& topics,
                                                 const KafkaVersion& version, Options options) {
  ConfSettings settings = CommonSettings(version, Component::kGroupClient);
  settings.emplace_back("group.id", group);
  settings.emplace_back("enable.auto.commit", options.auto_commit ? "true" : "false");
  settings.emplace_back("auto.offset.reset", options.from_oldest ? "earliest" : "latest");
  // What the consumer reads moves no offset of the group: only commit_before_join does.
  settings.emplace_back("enable.auto.offset.store", "false");
  settings.emplace_back("enable.partition.eof", options.partition_ends ? "true" : "false");
  // A broker closing an idle connection is routine, not an error that should end a run; a broker
  // that is gone still reports through its refused reconnects.
  settings.emplace_back("log.connection.close", "false");
  auto impl = std::make_shared<Impl>();
  Impl* raw = impl.get();
  auto handle = Handle::Create(RD_KAFKA_CONSUMER, settings, brokers, false,
                               [raw](int code, std::string text) {
                                 raw->Push(ConsumerError{code, std::move(text)});
                               });
  if (!handle) return Fail(handle.error());
  if (auto reachable = (*handle)->WaitReachable(); !reachable) return Fail(reachable.error());
  rd_kafka_t* rk = (*handle)->get();
  rd_kafka_poll_set_consumer(rk);
  // Errors of the reachability wait belong to opening, not to the stream.
  { std::lock_guard guard(raw->lock_); raw->events_.clear(); }
  for (const auto& start : options.commit_before_join) {
    if (auto whole = WholeName("topic name", start.topic); !whole) return Fail(whole.error());
  }
  CommitBeforeJoin(rk, options.commit_before_join);
  PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(topics.size())));
  for (const auto& topic : topics) {
    if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
    rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), RD_KAFKA_PARTITION_UA);
  }
  if (auto err = rd_kafka_subscribe(rk, list.get()); err) return Fail(rd_kafka_err2str(err));
  impl->handle_ = std::move(*handle);
  // The thread holds its own share, so a thread let go by Close never outlives what it uses.
  impl->thread_ = std::thread([impl] { impl->Run(); });
  return std::shared_ptr<Consumer>(new Consumer(std::move(impl)));
}

std::optional<Consumer::Event> Consumer::Next(std::chrono::milliseconds timeout) {
  return impl_->Next(timeout);
}

Status Consumer::Close() { return impl_->Close(); }

}  // namespace zq::kafka
