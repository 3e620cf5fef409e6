// The synchronous producer: each send waits for its delivery reports.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "modules/kafka.hpp"
#include "modules/kafka_handle.hpp"

namespace zq::kafka {

namespace {

// The outcome of one send of one or more messages: each message's delivery report counts down.
// Deliveries are counted without the lock: a batch of a large file reports a million of them,
// and only failures and the last report need it.
class Completion {
 public:
  explicit Completion(std::size_t pending) : pending_(pending) {}

  void Report(const rd_kafka_message_t* msg) {
    if (msg->err) {
      // Messages are only purged once their time is up (see WaitOrGiveUp).
      auto err = msg->err == RD_KAFKA_RESP_ERR__PURGE_QUEUE ||
                         msg->err == RD_KAFKA_RESP_ERR__PURGE_INFLIGHT
                     ? RD_KAFKA_RESP_ERR__MSG_TIMED_OUT
                     : msg->err;
      Fail(rd_kafka_err2str(err));
    } else {
      // Reports come one at a time from the handle's poll thread; they are read once all are in.
      partition_ = msg->partition;
      offset_ = msg->offset;
    }
    CountDown();
  }
  // A message that never reached the queue.
  void Refused(const std::string& error) {
    Fail(error);
    CountDown();
  }
  void Wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return pending_.load() == 0; });
  }
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    return done_.wait_until(guard, deadline, [this] { return pending_.load() == 0; });
  }

  // Read after a wait has seen every report.
  std::size_t failed() const { return failed_; }
  const std::string& error() const { return error_; }
  std::int32_t partition() const { return partition_; }
  std::int64_t offset() const { return offset_; }

 private:
  void Fail(const std::string& error) {
    std::lock_guard guard(lock_);
    if (failed_++ == 0) error_ = error;
  }
  void CountDown() {
    // The waiter tests the count under the lock, so taking it before the signal means the
    // signal cannot fall between its test and its sleep.
    if (pending_.fetch_sub(1) != 1) return;
    std::lock_guard guard(lock_);
    done_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable done_;
  std::atomic<std::size_t> pending_;
  std::size_t failed_ = 0;
  std::string error_;
  std::int32_t partition_ = -1;
  std::int64_t offset_ = -1;
};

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

void Handle::OnDelivery(rd_kafka_t*, const rd_kafka_message_t* msg, void*) {
  if (msg->_private != nullptr) static_cast<Completion*>(msg->_private)->Report(msg);
}

Producer::Producer(std::unique_ptr<Handle> handle, ConfSettings settings)
    : handle_(std::move(handle)), settings_(std::move(settings)) {}

Producer::~Producer() { (void)Close(); }

Result<std::shared_ptr<Producer>> Producer::Open(const std::vector<std::string>& brokers,
                                                 const KafkaVersion& version,
                                                 const Security& security) {
  ConfSettings settings = CommonSettings(version, Component::kKafkaClient, security);
  settings.emplace_back("acks", "all");
  settings.emplace_back("partitioner", "random");
  settings.emplace_back("message.timeout.ms", std::to_string(kMessageTimeoutMs));
  auto handle = Handle::Create(RD_KAFKA_PRODUCER, settings, brokers, true, {}, true);
  if (!handle) return Fail(handle.error());
  if (auto reachable = (*handle)->WaitReachable(); !reachable) return Fail(reachable.error());
  settings.emplace(settings.begin(), "bootstrap.servers", JoinBrokers(brokers));
  return std::shared_ptr<Producer>(new Producer(std::move(*handle), Redacted(std::move(settings))));
}

Result<Producer::Delivered> Producer::Send(const std::string& topic, const std::string& key,
                                           const std::string& value,
                                           const std::vector<Header>& headers) {
  std::lock_guard guard(close_lock_);
  if (!handle_) return Fail(rd_kafka_err2str(RD_KAFKA_RESP_ERR__DESTROY));
  if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
  Completion completion(1);
  rd_kafka_resp_err_t err;
  // Non-null pointers of length 0 make an empty key or value present rather than absent.
  if (headers.empty()) {
    err = rd_kafka_producev(
        handle_->get(), RD_KAFKA_V_TOPIC(topic.c_str()),
        RD_KAFKA_V_KEY(const_cast<char*>(key.data()), key.size()),
        RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_OPAQUE(&completion), RD_KAFKA_V_END);
  } else {
    rd_kafka_headers_t* list = rd_kafka_headers_new(headers.size());
    for (const auto& header : headers) {
      // A null pointer makes the value absent; an empty value keeps a non-null one.
      rd_kafka_header_add(list, header.name.data(), static_cast<ssize_t>(header.name.size()),
                          header.value ? header.value->data() : nullptr,
                          header.value ? static_cast<ssize_t>(header.value->size()) : 0);
    }
    err = rd_kafka_producev(
        handle_->get(), RD_KAFKA_V_TOPIC(topic.c_str()),
        RD_KAFKA_V_KEY(const_cast<char*>(key.data()), key.size()),
        RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
        RD_KAFKA_V_HEADERS(list), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
        RD_KAFKA_V_OPAQUE(&completion), RD_KAFKA_V_END);
    // The message owns the list once it is queued, and only then.
    if (err) rd_kafka_headers_destroy(list);
  }
  if (err) return Fail(rd_kafka_err2str(err));
  WaitOrGiveUp(handle_->get(), completion);
  if (completion.failed() > 0) return Fail(completion.error());
  return Delivered{completion.partition(), completion.offset()};
}

namespace {

class PendingBatch : public Producer::Batch {
 public:
  PendingBatch(std::size_t messages, std::mutex& close_lock, const std::unique_ptr<Handle>& handle)
      : completion_(messages), close_lock_(close_lock), handle_(handle) {}
  ~PendingBatch() override { (void)Wait(); }

  Completion& completion() { return completion_; }

  Producer::BatchOutcome Wait() override {
    if (!waited_) {
      // As WaitOrGiveUp, but other batches may be sending meanwhile: the producer's handle is
      // only touched under its close lock, and a purge gives up on what they still have queued
      // too, which only happens once this batch's own messages are past their time.
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
      if (!completion_.WaitUntil(deadline)) {
        {
          std::lock_guard guard(close_lock_);
          if (handle_) rd_kafka_purge(handle_->get(), RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
        }
        completion_.Wait();
      }
      waited_ = true;
    }
    return {completion_.failed(), completion_.error()};
  }

 private:
  Completion completion_;
  std::mutex& close_lock_;
  const std::unique_ptr<Handle>& handle_;
  bool waited_ = false;
};

// Queues messages for one partition (or for the partitioner), waiting for room as needed.
void Enqueue(rd_kafka_topic_t* rkt, std::int32_t partition, std::span<rd_kafka_message_t> left,
             Completion& completion) {
  while (!left.empty()) {
    auto queued = rd_kafka_produce_batch(rkt, partition, 0, left.data(),
                                         static_cast<int>(left.size()));
    if (static_cast<std::size_t>(queued) == left.size()) break;
    // What found the queue full goes again once the poll thread has freed room as deliveries
    // came back; any other refusal is final.
    std::size_t again = 0;
    for (rd_kafka_message_t& m : left) {
      if (m.err == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        m.err = RD_KAFKA_RESP_ERR_NO_ERROR;
        left[again++] = m;
      } else if (m.err) {
        completion.Refused(rd_kafka_err2str(m.err));
      }
    }
    left = left.first(again);
    if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::unique_ptr<Producer::Batch> Producer::StartBatch(const std::string& topic,
                                                      std::span<const std::string_view> values) {
  auto batch = std::make_unique<PendingBatch>(values.size(), close_lock_, handle_);
  Completion& completion = batch->completion();
  std::lock_guard guard(close_lock_);
  std::string refused;
  if (!handle_) {
    refused = rd_kafka_err2str(RD_KAFKA_RESP_ERR__DESTROY);
  } else if (auto whole = WholeName("topic name", topic); !whole) {
    refused = whole.error();
  }
  if (!refused.empty()) {
    for (std::size_t i = 0; i < values.size(); ++i) completion.Refused(refused);
    return batch;
  }
  // The topic is looked up and the clock read once per batch rather than once per line.
  std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> rkt(
      rd_kafka_topic_new(handle_->get(), topic.c_str(), nullptr), rd_kafka_topic_destroy);
  if (!rkt) {
    std::string error = rd_kafka_err2str(rd_kafka_last_error());
    for (std::size_t i = 0; i < values.size(); ++i) completion.Refused(error);
    return batch;
  }
  // Non-null pointers of length 0 make an empty key or value present rather than absent.
  static const char kEmpty[1] = {0};
  auto message = [&](std::string_view value) {
    rd_kafka_message_t m{};
    m.payload = const_cast<char*>(value.empty() ? kEmpty : value.data());
    m.len = value.size();
    m.key = const_cast<char*>(kEmpty);
    m.key_len = 0;
    m._private = &completion;
    return m;
  };
  std::int32_t partitions = PartitionCount(topic);
  if (partitions <= 0) {
    // Unknown yet: librdkafka's random partitioner places the lines once the topic is known,
    // or fails them as the cluster says.
    std::vector<rd_kafka_message_t> messages;
    messages.reserve(values.size());
    for (std::string_view value : values) messages.push_back(message(value));
    Enqueue(rkt.get(), RD_KAFKA_PARTITION_UA, messages, completion);
    return batch;
  }
  // Each line goes to a partition chosen at random, and the lines bound for one partition are
  // queued together: one lock per partition instead of one per line, and each partition's
  // messages lie together in memory when the broker thread walks them.
  std::vector<std::vector<rd_kafka_message_t>> placed(static_cast<std::size_t>(partitions));
  std::uniform_int_distribution<std::int32_t> pick(0, partitions - 1);
  for (auto& lines : placed) lines.reserve(values.size() / placed.size() + 16);
  for (std::string_view value : values) placed[pick(random_)].push_back(message(value));
  for (std::int32_t p = 0; p < partitions; ++p) Enqueue(rkt.get(), p, placed[p], completion);
  return batch;
}

std::int32_t Producer::PartitionCount(const std::string& topic) {
  if (auto known = partition_counts_.find(topic); known != partition_counts_.end()) {
    return known->second;
  }
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(handle_->get(), topic.c_str(), nullptr);
  if (rkt == nullptr) return 0;
  const rd_kafka_metadata_t* md = nullptr;
  auto err = rd_kafka_metadata(handle_->get(), 0, rkt, &md, kMessageTimeoutMs);
  rd_kafka_topic_destroy(rkt);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return 0;
  std::int32_t count = md->topic_cnt == 1 && md->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR
                           ? md->topics[0].partition_cnt
                           : 0;
  rd_kafka_metadata_destroy(md);
  // Only a topic that exists is remembered: one created during the run is found next time.
  if (count > 0) partition_counts_[topic] = count;
  return count;
}

Producer::BatchOutcome Producer::SendAll(const std::string& topic,
                                         std::span<const std::string_view> values) {
  return StartBatch(topic, values)->Wait();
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

}  // namespace zq::kafka
