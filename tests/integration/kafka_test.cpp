// The Kafka layer on its own, on a real broker.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>

#include "modules/kafka.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"

namespace zq::kafka {
namespace {

TEST(VersionSettings, AnnounceTheSavedVersion) {
  using S = ConfSettings;
  struct Case {
    KafkaVersion version;
    Component component;
    S expected;
  };
  const Case cases[] = {
      {{{0, 0, 0, 0}}, Component::kKafkaClient, {}},
      {{{0, 8, 2, 1}}, Component::kKafkaClient,
       {{"api.version.request", "false"}, {"broker.version.fallback", "0.8.2"}}},
      {{{0, 8, 2, 1}}, Component::kGroupClient,
       {{"api.version.request", "false"}, {"broker.version.fallback", "0.9.0"}}},
      {{{0, 9, 0, 1}}, Component::kKafkaClient,
       {{"api.version.request", "false"}, {"broker.version.fallback", "0.9.0"}}},
      {{{0, 10, 1, 0}}, Component::kKafkaClient, {{"broker.version.fallback", "0.10.1.0"}}},
      {{{2, 6, 0, 0}}, Component::kGroupClient, {{"broker.version.fallback", "2.6.0.0"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionSettings(c.version, c.component), c.expected) << c.version.ToString();
  }
}

TEST(Client, OpeningARefusedPortFailsFast) {
  auto start = std::chrono::steady_clock::now();
  auto client = Client::Open({"127.0.0.1:1"}, {}, Component::kGroupClient);
  ASSERT_FALSE(client);
  EXPECT_FALSE(client.error().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << client.error();
}

// A topic of more partitions than the client asks about in one request: each partition's
// offsets land in its own place, in the order asked, as one-by-one lookups find them.
TEST(Client, OffsetsOfManyPartitionsMatchOneByOneLookups) {
  constexpr int kPartitions = 600;
  constexpr int kMessages = 3000;  // spread at random, so the partitions' ends differ
  const std::string broker = test::SingleBroker();
  std::string topic = test::Unique("offsets");
  auto admin = Client::OpenAdmin({broker}, {});
  ASSERT_TRUE(admin) << admin.error();
  ASSERT_TRUE((*admin)->CreateTopic(topic, kPartitions, 1));
  auto& client = *admin;
  // Asked from the last partition to the first, so an answer put by partition id rather than by
  // place in the request shows.
  std::vector<std::int32_t> ids(kPartitions);
  std::iota(ids.rbegin(), ids.rend(), 0);
  // Every partition of a topic this large gets its leader a while after the topic is made; a
  // message sent to one that has none yet may time out on a busy machine.
  auto led = [&] {
    auto ends = client->Offsets(topic, ids, kNewest);
    return std::count(ends.begin(), ends.end(), -1) == 0;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !led() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  {
    auto producer = Producer::Open({broker}, {});
    ASSERT_TRUE(producer) << producer.error();
    std::vector<std::string_view> values(kMessages, "v");
    auto sent = (*producer)->SendAll(topic, values);
    ASSERT_EQ(sent.failed, 0u) << sent.error;
  }
  std::vector<std::int64_t> newest;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {  // until every partition has a leader that answers
    newest = client->Offsets(topic, ids, kNewest);
  } while (std::count(newest.begin(), newest.end(), -1) > 0 &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(std::accumulate(newest.begin(), newest.end(), std::int64_t{0}), kMessages);
  auto oldest = client->Offsets(topic, ids, kOldest);
  for (int i = 0; i < kPartitions; ++i) {
    EXPECT_EQ(newest[i], client->Offset(topic, ids[i], kNewest)) << "partition " << ids[i];
    EXPECT_EQ(oldest[i], 0) << "partition " << ids[i];
  }
}

TEST(Consumer, ClosingFromAnotherThreadEndsTheStream) {
  std::string topic = test::Unique("closing");
  test::Produce(test::SingleBroker(), topic, {"a", "b", "c"});
  auto consumer = Consumer::Open({test::SingleBroker()}, test::Unique("g"), {topic}, {},
                                 {.auto_commit = false,
                                  .from_oldest = true,
                                  .partition_ends = false,
                                  .commit_before_join = {},
                                  .select = {},
                                  .keep = {}});
  ASSERT_TRUE(consumer) << consumer.error();
  // The reader fills `values` while this thread waits for all three, so both sides hold the
  // lock until the reader is joined.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> values;
  bool ended = false;
  std::thread reader([&, c = *consumer] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = c->Next(std::chrono::milliseconds(100));
      if (!event) continue;
      if (auto* m = std::get_if<Message>(&*event)) {
        std::lock_guard lock(mutex);
        values.push_back(m->value);
        arrived.notify_all();
      }
      if (std::holds_alternative<Consumer::Ended>(*event)) {
        ended = true;
        return;
      }
    }
  });
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return values.size() >= 3; });
  }
  ASSERT_TRUE((*consumer)->Close());
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE((*consumer)->Close());
}

// A positioned consumer with ends and a keep: of each partition it hands out only the messages of
// [offset, end) that keep takes, counts the others in Passed events that keep the partition's
// order, says PartitionEnd once, at the end, and hands out nothing of the partition after it.
TEST(Consumer, APositionedReadToAnEndHandsOutWhatKeepTakesAndCountsTheRest) {
  // More than one fetch and one poll batch of each partition.
  constexpr std::int64_t kCount = 3000;
  const std::string broker = test::SingleBroker();
  const std::string topic = test::NewTopic("ends", 2);
  {
    // Partition P holds "pP-I" at offset I.
    test::TempDir files;
    for (int p = 0; p < 2; ++p) {
      std::string lines;
      for (std::int64_t i = 0; i < kCount; ++i) {
        lines += "p" + std::to_string(p) + "-" + std::to_string(i) + "\n";
      }
      files.Write("lines.txt", lines);
      ASSERT_EQ(test::Shell("kcat -b " + broker + " -t " + topic + " -p " + std::to_string(p) +
                            " -P -l " + (files / "lines.txt") + " 2>&1"),
                0);
    }
  }
  auto sevens = [](const MessageView& m) { return m.value.ends_with('7'); };
  auto none = [](const MessageView&) { return false; };
  struct Range {
    std::int64_t from, end;  // end: kNoEnd reads on, to the end librdkafka reports
  };
  struct Case {
    const char* what;
    std::function<bool(const MessageView&)> keep;
    Range ranges[2];
  };
  const Case cases[] = {
      {"values ending in 7 kept, the others counted", sevens, {{100, 2100}, {0, kCount}}},
      {"nothing kept", none, {{0, kCount}, {kCount - 1, kCount}}},
      {"no keep: every message handed out", {}, {{10, 20}, {5, 5}}},
      {"no end on one partition", sevens, {{2990, kNoEnd}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PartitionOffset> positions;
    for (int p = 0; p < 2; ++p) positions.push_back({topic, p, c.ranges[p].from, c.ranges[p].end});
    auto consumer = Consumer::OpenAt({broker}, test::Unique("g"), positions, {},
                                     {.auto_commit = false,
                                      .from_oldest = true,
                                      .partition_ends = true,
                                      .commit_before_join = {},
                                      .select = {},
                                      .keep = c.keep});
    ASSERT_TRUE(consumer) << consumer.error();
    // Each partition's events in their order, until both have ended.
    std::vector<Consumer::Event> of[2];
    auto ended = [&](int p) {
      return !of[p].empty() && std::holds_alternative<Consumer::PartitionEnd>(of[p].back());
    };
    auto take = [&](std::vector<Consumer::Event> events) {
      for (auto& event : events) {
        if (auto* m = std::get_if<Message>(&event)) {
          of[m->partition].push_back(event);
        } else if (auto* passed = std::get_if<Consumer::Passed>(&event)) {
          of[passed->partition].push_back(event);
        } else if (auto* end = std::get_if<Consumer::PartitionEnd>(&event)) {
          of[end->partition].push_back(event);
        } else if (auto* error = std::get_if<ConsumerError>(&event)) {
          ADD_FAILURE() << error->text;
        }
      }
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended(0) && ended(1)) && std::chrono::steady_clock::now() < deadline) {
      take((*consumer)->NextBatch(std::chrono::milliseconds(100), 1000));
    }
    // Whatever came before the close is looked at too.
    ASSERT_TRUE((*consumer)->Close());
    take((*consumer)->NextBatch(std::chrono::milliseconds(0), 100000));
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE("partition " + std::to_string(p));
      const auto [from, end] = c.ranges[p];
      const std::int64_t stop = end == kNoEnd ? kCount : end;
      std::int64_t next = from;  // where the partition stands after each event
      std::int64_t kept = 0;
      std::size_t ends = 0;
      for (const auto& event : of[p]) {
        EXPECT_EQ(ends, 0u) << "an event after the partition's end";
        if (const auto* m = std::get_if<Message>(&event)) {
          EXPECT_EQ(m->offset, next);
          EXPECT_EQ(m->value, "p" + std::to_string(p) + "-" + std::to_string(m->offset));
          if (c.keep) {
            EXPECT_TRUE(c.keep(MessageView{m->partition, m->offset, m->key, m->value}));
          }
          next = m->offset + 1;
          ++kept;
        } else if (const auto* passed = std::get_if<Consumer::Passed>(&event)) {
          EXPECT_TRUE(c.keep);
          // The offsets are contiguous: what was passed lies between the kept messages.
          EXPECT_EQ(passed->next - next, passed->count);
          EXPECT_GT(passed->count, 0);
          next = passed->next;
        } else {
          EXPECT_EQ(std::get<Consumer::PartitionEnd>(event).offset, stop);
          ++ends;
        }
      }
      EXPECT_EQ(ends, 1u);
      EXPECT_EQ(next, stop);
      std::int64_t expected = 0;
      for (std::int64_t i = from; i < stop; ++i) {
        std::string value = "p" + std::to_string(p) + "-" + std::to_string(i);
        expected += !c.keep || c.keep(MessageView{p, i, {}, value});
      }
      EXPECT_EQ(kept, expected);
    }
  }
}


// Every way of reading hands out every message once, in the partition's order, and then the
// stream's end once the consumer is closed. There are more messages than the consumer queues at
// once, so its refills are on the way.
TEST(Consumer, EveryWayOfReadingHandsOutEveryMessageInOrder) {
  constexpr int kCount = 10000;
  const std::string broker = test::SingleBroker();
  std::string topic = test::Unique("reading");
  auto admin = Client::OpenAdmin({broker}, {});
  ASSERT_TRUE(admin) << admin.error();
  ASSERT_TRUE((*admin)->CreateTopic(topic, 1, 1));
  std::vector<std::string> values;
  for (int i = 0; i < kCount; ++i) values.push_back("m" + std::to_string(i));
  {
    auto producer = Producer::Open({broker}, {});
    ASSERT_TRUE(producer) << producer.error();
    std::vector<std::string_view> views(values.begin(), values.end());
    auto sent = (*producer)->SendAll(topic, views);
    ASSERT_EQ(sent.failed, 0u) << sent.error;
  }

  struct Way {
    const char* name;
    std::size_t batch;  // 0: one Next call per event
  };
  const Way ways[] = {{"Next", 0}, {"NextBatch of 1", 1}, {"NextBatch of 1000", 1000}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto consumer = Consumer::Open({broker}, test::Unique("g"), {topic}, {},
                                   {.auto_commit = false,
                                    .from_oldest = true,
                                    .partition_ends = false,
                                    .commit_before_join = {},
                                    .select = {},
                                    .keep = {}});
    ASSERT_TRUE(consumer) << consumer.error();
    auto& c = *consumer;
    auto read_some = [&] {
      std::vector<Consumer::Event> events;
      if (way.batch == 0) {
        if (auto event = c->Next(std::chrono::milliseconds(100))) events.push_back(*event);
      } else {
        events = c->NextBatch(std::chrono::milliseconds(100), way.batch);
        EXPECT_LE(events.size(), way.batch);
      }
      return events;
    };
    std::vector<std::string> read;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read.size() < values.size() && std::chrono::steady_clock::now() < deadline) {
      for (auto& event : read_some()) {
        if (auto* m = std::get_if<Message>(&event)) {
          read.push_back(m->value);
        } else if (auto* error = std::get_if<ConsumerError>(&event)) {
          ADD_FAILURE() << error->text;
        } else {
          ADD_FAILURE() << "the stream ended before the consumer was closed";
        }
      }
    }
    ASSERT_EQ(read.size(), values.size());
    auto mismatch = std::mismatch(read.begin(), read.end(), values.begin());
    EXPECT_TRUE(mismatch.first == read.end())
        << "message " << (mismatch.first - read.begin()) << " is " << *mismatch.first;
    ASSERT_TRUE(c->Close());
    auto rest = read_some();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Consumer::Ended>(rest[0]));
  }
}

}  // namespace
}  // namespace zq::kafka
