// The Kafka layer on its own, on a real broker.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "modules/kafka.hpp"
#include "support/broker.hpp"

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

TEST(Consumer, ClosingFromAnotherThreadEndsTheStream) {
  std::string topic = test::Unique("closing");
  test::Produce(test::SingleBroker(), topic, {"a", "b", "c"});
  auto consumer = Consumer::Open({test::SingleBroker()}, test::Unique("g"), {topic}, {},
                                 {.auto_commit = false,
                                  .from_oldest = true,
                                  .partition_ends = false,
                                  .commit_before_join = {}});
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

}  // namespace
}  // namespace zq::kafka
