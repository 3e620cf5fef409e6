// The consumer-group consumer: one thread of its own polls the handle and queues what arrives.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "modules/kafka.hpp"
#include "modules/kafka_handle.hpp"

namespace zq::kafka {

namespace {

// A consumer's unread events are bounded in number and in bytes (of keys, values and headers; a
// batch may pass the bytes by one message), so a slow reader never piles up large messages.
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr std::size_t kMaxQueuedBytes = std::size_t{16} << 20;
// How long a close waits for librdkafka to free a consumer.
constexpr auto kCloseWait = std::chrono::seconds(10);

constexpr auto kCommitWait = std::chrono::seconds(5);

static_assert(kStored == RD_KAFKA_OFFSET_STORED);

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
    rd_kafka_queue_t* queue = rd_kafka_queue_get_consumer(handle_->get());
    Flush();  // the partitions that had nothing to read
    while (!stop_.load()) {
      std::size_t room_events = 0, room_bytes = 0;
      {
        std::unique_lock guard(lock_);
        if (!HalfEmpty()) {
          wants_room_ = true;
          room_.wait_for(guard, std::chrono::milliseconds(100),
                         [&] { return HalfEmpty() || stop_.load(); });
          wants_room_ = false;
          if (!HalfEmpty()) continue;
        }
        room_events = kMaxQueuedEvents - events_.size();
        room_bytes = kMaxQueuedBytes - queued_bytes_;
      }
      // The first poll waits for what comes; the ones after it only take what librdkafka holds
      // already, so a batch never waits for the next message. librdkafka hands out many
      // messages a call (one lock of its queue rather than one a message); what does not fit
      // the room of this round waits in `polled_` for the next.
      int wait_ms = 100;
      std::size_t bytes = 0;
      while (batch_.size() < room_events && bytes < room_bytes && !stop_.load()) {
        if (taken_ == polled_.size()) {
          polled_.resize(kPollBatch);
          ssize_t got = rd_kafka_consume_batch_queue(queue, wait_ms, polled_.data(), kPollBatch);
          polled_.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
          taken_ = 0;
          if (got <= 0) break;
          wait_ms = 0;
        }
        rd_kafka_message_t* msg = polled_[taken_++];
        bytes += Take(msg);
        rd_kafka_message_destroy(msg);
      }
      LetGo();
      PushPassed();
      Flush();
    }
    for (; taken_ < polled_.size(); ++taken_) rd_kafka_message_destroy(polled_[taken_]);
    rd_kafka_queue_destroy(queue);
    rd_kafka_consumer_close(handle_->get());
    Flush();
    {
      // The group is left: the stream ends for its readers now, before the handle goes.
      std::lock_guard guard(lock_);
      ended_ = true;
      ready_.notify_all();
    }
    handle_.reset();
    Flush();
    std::lock_guard guard(lock_);
    destroyed_ = true;
    ready_.notify_all();
  }

  // An error from librdkafka's error callback, which only the owning thread serves (in its polls
  // and its close) once the consumer is open: it takes its place in the batch being gathered,
  // behind the messages polled before it.
  void Report(Event event) { batch_.push_back(std::move(event)); }

  std::optional<Event> Next(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    ready_.wait_for(guard, timeout, [&] { return !events_.empty() || ended_; });
    if (!events_.empty()) {
      Event event = Take();
      WakeWriter();
      return event;
    }
    if (ended_) return Ended{};
    return std::nullopt;
  }

  std::vector<Event> NextBatch(std::chrono::milliseconds timeout, std::size_t max) {
    std::vector<Event> events;
    std::unique_lock guard(lock_);
    ready_.wait_for(guard, timeout, [&] { return !events_.empty() || ended_; });
    std::size_t count = std::min(std::max<std::size_t>(max, 1), events_.size());
    events.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) events.push_back(Take());
    if (count > 0) WakeWriter();
    if (events_.empty() && ended_ && events.size() < std::max<std::size_t>(max, 1)) {
      events.emplace_back(Ended{});
    }
    return events;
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
      // librdkafka has been seen to hang for good freeing a consumer that has left its group
      // (2.0.2, before upstream's fixes of such hangs in 2.1.0 and 2.6.1; kept as a safety net).
      // The group is left and the stream has ended; the owning thread keeps its share of this
      // object and is let go rather than freezing whoever closes (often the page's thread).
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
  std::size_t queued_bytes_ = 0;  // the keys and values of events_
  bool wants_room_ = false;       // the owning thread waits for the reader to take events
  bool ended_ = false;            // the stream has ended
  bool destroyed_ = false;        // the librdkafka handle is freed
  std::vector<Event> batch_;      // gathered by the owning thread, not yet queued
  std::function<bool(const Message&)> select_;  // Options::select, asked by the owning thread
  std::function<bool(const MessageView&)> keep_;  // Options::keep, likewise

  // Where the owning thread stands in a partition. Indexed by partition id.
  struct Track {
    std::int64_t end = kNoEnd;  // PartitionOffset::end
    bool done = false;          // read to its end: nothing more of it is handed out
    std::int64_t passed = 0;    // messages turned down by keep_ and not yet reported
    std::int64_t next = 0;      // the offset after the last of them
  };
  std::vector<Track> tracks_;

  // Sets where a positioned partition ends; answers false when it has nothing to read.
  bool Bound(std::int32_t partition, std::int64_t offset, std::int64_t end) {
    Track* track = TrackOf(partition);
    if (track == nullptr || end == kNoEnd) return true;
    track->end = end;
    if (offset < 0 || offset < end) return true;
    track->done = true;
    batch_.emplace_back(PartitionEnd{partition, end});
    return false;
  }

 private:
  // Messages taken from librdkafka and not yet looked at; each is destroyed once taken.
  static constexpr std::size_t kPollBatch = 1024;
  std::vector<rd_kafka_message_t*> polled_;
  std::size_t taken_ = 0;
  std::vector<std::int32_t> passing_;  // partitions whose Track::passed is not 0
  std::vector<std::pair<std::string, std::int32_t>> finished_;  // to let go of, after a poll

  Track* TrackOf(std::int32_t partition) {
    if (partition < 0) return nullptr;
    if (static_cast<std::size_t>(partition) >= tracks_.size()) tracks_.resize(partition + 1);
    return &tracks_[partition];
  }

  // Reports a partition's turned-down messages before anything else of it.
  void PushPassed(std::int32_t partition, Track& track) {
    if (track.passed == 0) return;
    batch_.emplace_back(Passed{partition, track.next, track.passed});
    track.passed = 0;
  }
  void PushPassed() {
    for (std::int32_t partition : passing_) PushPassed(partition, tracks_[partition]);
    passing_.clear();
  }

  void Finish(std::int32_t partition, Track& track, const rd_kafka_message_t* msg) {
    PushPassed(partition, track);
    track.done = true;
    batch_.emplace_back(PartitionEnd{partition, track.end});
    if (msg->rkt != nullptr) finished_.emplace_back(rd_kafka_topic_name(msg->rkt), partition);
  }

  // Pausing a partition stops its fetches and drops what librdkafka holds of it.
  void LetGo() {
    if (finished_.empty()) return;
    PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(finished_.size())));
    for (const auto& [topic, partition] : finished_) {
      rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), partition);
    }
    rd_kafka_pause_partitions(handle_->get(), list.get());
    finished_.clear();
  }

  // Looks at one message from librdkafka and adds what it tells to the batch; answers the bytes
  // of keys and values it added.
  std::size_t Take(const rd_kafka_message_t* msg) {
    Track* track = TrackOf(msg->partition);
    if (msg->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      if (track != nullptr) {
        if (track->done) return 0;
        PushPassed(msg->partition, *track);
      }
      batch_.emplace_back(PartitionEnd{msg->partition, msg->offset});
      return 0;
    }
    if (msg->err) {
      PushPassed();
      batch_.emplace_back(ConsumerError{msg->err, rd_kafka_message_errstr(msg)});
      return 0;
    }
    if (track == nullptr) return 0;
    if (track->done) return 0;
    if (track->end != kNoEnd && msg->offset >= track->end) {
      Finish(msg->partition, *track, msg);
      return 0;
    }
    std::size_t bytes = 0;
    if (keep_ && !keep_(MessageView{msg->partition, msg->offset, Text(msg->key, msg->key_len),
                                    Text(msg->payload, msg->len)})) {
      if (track->passed++ == 0) passing_.push_back(msg->partition);
      track->next = msg->offset + 1;
    } else {
      PushPassed(msg->partition, *track);
      batch_.emplace_back(ToMessage(msg));
      bytes = Bytes(batch_.back());
    }
    if (track->end != kNoEnd && msg->offset + 1 >= track->end) Finish(msg->partition, *track, msg);
    return bytes;
  }

  static std::string_view Text(const void* data, std::size_t size) {
    return data != nullptr ? std::string_view(static_cast<const char*>(data), size)
                           : std::string_view();
  }

  Message ToMessage(const rd_kafka_message_t* msg) const {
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
    if (select_ && !select_(m)) {
      m.selected = false;
    } else {
      CopyHeaders(msg, m.headers);
    }
    return m;
  }

  // librdkafka parses a fetched message's headers when first asked, with a buffer of its own
  // even for a message without any: the select keeps that off messages nobody looks at.
  static void CopyHeaders(const rd_kafka_message_t* msg, std::vector<Header>& out) {
    rd_kafka_headers_t* headers = nullptr;
    if (rd_kafka_message_headers(msg, &headers) != RD_KAFKA_RESP_ERR_NO_ERROR) return;
    out.reserve(rd_kafka_header_cnt(headers));
    const char* name = nullptr;
    const void* value = nullptr;
    std::size_t size = 0;
    for (std::size_t i = 0;
         rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR;
         ++i) {
      Header& header = out.emplace_back();
      header.name = name;
      if (value != nullptr) header.value.emplace(static_cast<const char*>(value), size);
    }
  }

  static std::size_t Bytes(const Event& event) {
    const auto* m = std::get_if<Message>(&event);
    if (m == nullptr) return 0;
    std::size_t bytes = m->key.size() + m->value.size();
    for (const auto& header : m->headers) {
      bytes += header.name.size() + (header.value ? header.value->size() : 0);
    }
    return bytes;
  }

  // The owning thread refills the queue once the reader has taken it down to half, so each side
  // wakes once per batch rather than once per message. Called under lock_.
  bool HalfEmpty() const {
    return events_.size() <= kMaxQueuedEvents / 2 && queued_bytes_ <= kMaxQueuedBytes / 2;
  }

  // Called under lock_.
  Event Take() {
    Event event = std::move(events_.front());
    events_.pop_front();
    queued_bytes_ -= Bytes(event);
    return event;
  }

  // Called under lock_, after the reader has taken events.
  void WakeWriter() {
    if (wants_room_ && HalfEmpty()) {
      wants_room_ = false;
      room_.notify_one();
    }
  }

  // Hands the gathered batch to the readers under one lock, with one wake-up. Owning thread only.
  void Flush() {
    if (batch_.empty()) return;
    std::lock_guard guard(lock_);
    for (auto& event : batch_) {
      queued_bytes_ += Bytes(event);
      events_.push_back(std::move(event));
    }
    batch_.clear();
    ready_.notify_all();
  }
};

Consumer::Consumer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Consumer::~Consumer() { (void)Close(); }

Result<std::shared_ptr<Consumer>> Consumer::Open(const std::vector<std::string>& brokers,
                                                 const std::string& group,
                                                 const std::vector<std::string>& topics,
                                                 const KafkaVersion& version, Options options,
                                                 const Security& security) {
  return Start(brokers, group, topics, {}, version, std::move(options), security);
}

Result<std::shared_ptr<Consumer>> Consumer::OpenAt(const std::vector<std::string>& brokers,
                                                   const std::string& group,
                                                   const std::vector<PartitionOffset>& positions,
                                                   const KafkaVersion& version, Options options,
                                                   const Security& security) {
  if (positions.empty()) return Fail("no partition to read");
  return Start(brokers, group, {}, positions, version, std::move(options), security);
}

Result<std::shared_ptr<Consumer>> Consumer::Start(const std::vector<std::string>& brokers,
                                                  const std::string& group,
                                                  const std::vector<std::string>& topics,
                                                  const std::vector<PartitionOffset>& positions,
                                                  const KafkaVersion& version, Options options,
                                                  const Security& security) {
  // A positioned consumer still names the group, which librdkafka needs to assign partitions
  // and to read the group's committed offsets, but never joins it and never commits.
  const bool positioned = !positions.empty();
  ConfSettings settings = CommonSettings(version, Component::kGroupClient, security);
  settings.emplace_back("group.id", group);
  settings.emplace_back("enable.auto.commit",
                        options.auto_commit && !positioned ? "true" : "false");
  settings.emplace_back("auto.offset.reset", options.from_oldest ? "earliest" : "latest");
  // What the consumer reads moves no offset of the group: only commit_before_join does.
  settings.emplace_back("enable.auto.offset.store", "false");
  settings.emplace_back("enable.partition.eof", options.partition_ends ? "true" : "false");
  // A broker closing an idle connection is routine, not an error that should end a run; a broker
  // that is gone still reports through its refused reconnects.
  settings.emplace_back("log.connection.close", "false");
  // librdkafka stops fetching once its prefetch queue holds queued.min.messages messages or
  // queued.max.messages.kbytes of them, and looks again only after fetch.queue.backoff.ms (a
  // second by default): with its 100,000 messages a reader drains the queue
  // well within that and then waits. 500,000 messages or 32 MB (whichever comes first; plus one
  // fetch of 1 MB per partition) last a reader about half a second of 100-byte messages, and
  // bound the memory to about 100 MB at that size (0.2-0.3 KB of bookkeeping per message).
  settings.emplace_back("queued.min.messages", "500000");
  settings.emplace_back("queued.max.messages.kbytes", "32768");
  // Once the reader has drained a full queue, fetching starts again within 10 ms rather than a
  // second: a reader of small messages drains the queue in about half a second.
  settings.emplace_back("fetch.queue.backoff.ms", "10");
  // A read to set ends (a search) asks for about 1.5 MB a fetch request in all, between 128 and
  // 512 KB of each partition, rather than librdkafka's 1 MB of each: librdkafka parses a whole
  // response before it sends the next request, so smaller answers keep the broker and the
  // client busy at once, and less is read past an end that lies near the start. Measured on
  // 100-byte messages: 12 partitions at 128 KB read the whole topic about a fifth sooner and a
  // 1% window about a quarter sooner, in a third of the memory; 2 partitions read fastest at
  // 256-512 KB.
  const auto bounded =
      std::ranges::count_if(positions, [](const auto& p) { return p.end != kNoEnd; });
  if (bounded > 0) {
    constexpr std::int64_t kRequestBytes = 3 << 19, kLeast = 128 << 10, kMost = 512 << 10;
    settings.emplace_back("max.partition.fetch.bytes",
                          std::to_string(std::clamp<std::int64_t>(kRequestBytes / bounded,
                                                                  kLeast, kMost)));
  }
  auto impl = std::make_shared<Impl>();
  impl->select_ = std::move(options.select);
  impl->keep_ = std::move(options.keep);
  Impl* raw = impl.get();
  auto handle = Handle::Create(RD_KAFKA_CONSUMER, settings, brokers, false,
                               [raw](int code, std::string text) {
                                 raw->Report(ConsumerError{code, std::move(text)});
                               });
  if (!handle) return Fail(handle.error());
  rd_kafka_t* rk = (*handle)->get();
  // librdkafka looks up the leaders of an assigned topic it knows nothing of only at its next
  // round of topic scans, up to a second later: the first metadata request asks about it.
  rd_kafka_topic_t* known = nullptr;
  if (positioned && WholeName("topic name", positions.front().topic)) {
    known = rd_kafka_topic_new(rk, positions.front().topic.c_str(), nullptr);
  }
  auto reachable = (*handle)->WaitReachable(known);
  if (known != nullptr) rd_kafka_topic_destroy(known);
  if (!reachable) return Fail(reachable.error());
  rd_kafka_poll_set_consumer(rk);
  // Errors of the reachability wait belong to opening, not to the stream.
  raw->batch_.clear();
  for (const auto& start : options.commit_before_join) {
    if (auto whole = WholeName("topic name", start.topic); !whole) return Fail(whole.error());
  }
  if (positioned) {
    PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(positions.size())));
    for (const auto& start : positions) {
      if (auto whole = WholeName("topic name", start.topic); !whole) return Fail(whole.error());
      if (!raw->Bound(start.partition, start.offset, start.end)) continue;
      rd_kafka_topic_partition_list_add(list.get(), start.topic.c_str(), start.partition)->offset =
          start.offset;
    }
    if (auto err = rd_kafka_assign(rk, list.get()); err) return Fail(rd_kafka_err2str(err));
  } else {
    CommitBeforeJoin(rk, options.commit_before_join);
    PartitionList list(rd_kafka_topic_partition_list_new(static_cast<int>(topics.size())));
    for (const auto& topic : topics) {
      if (auto whole = WholeName("topic name", topic); !whole) return Fail(whole.error());
      rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), RD_KAFKA_PARTITION_UA);
    }
    if (auto err = rd_kafka_subscribe(rk, list.get()); err) return Fail(rd_kafka_err2str(err));
  }
  impl->handle_ = std::move(*handle);
  // The thread holds its own share, so a thread let go by Close never outlives what it uses.
  impl->thread_ = std::thread([impl] { impl->Run(); });
  return std::shared_ptr<Consumer>(new Consumer(std::move(impl)));
}

std::optional<Consumer::Event> Consumer::Next(std::chrono::milliseconds timeout) {
  return impl_->Next(timeout);
}

std::vector<Consumer::Event> Consumer::NextBatch(std::chrono::milliseconds timeout,
                                                 std::size_t max) {
  return impl_->NextBatch(timeout, max);
}

Status Consumer::Close() { return impl_->Close(); }

}  // namespace zq::kafka
