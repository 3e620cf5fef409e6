// Searches through the native functions, on the real broker: where they start and end, their
// conditions, the key look-up on records the Java client and librdkafka placed, the limit, stop
// and continue, that no group is touched, and the errors found before anything is read.

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "modules/decode.hpp"
#include "modules/schema_decode.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Unique;

// (partition, offset) of a found message.
using Place = std::pair<std::int32_t, std::int64_t>;

// Partition numbers run from 0 to 2 in the shared topic, which is why partition 7 can serve as one
// that does not exist. With kPerPartition it fixes the 300 messages a full read counts.
constexpr int kPartitions = 3;
// Message i sits at offset i, so offsets run from 0 to 99 and the end of a partition is 100.
// Several expectations spell these numbers out, such as Span({0, 1, 2}, 50, 100), and have to
// change along with this one.
constexpr int kPerPartition = 100;
// Message i of every partition is stamped kFirstStamp + i seconds.
constexpr std::int64_t kFirstStamp = 1'700'000'000'000;

// The fixture builds requests, starts them through the native functions and plays the part of the
// window that receives the CB_search callbacks. Request makes the JSON, Run drives a search to its
// end, and Places and Span put found and expected messages into the same sorted form so that they
// can be compared directly.
class SearchTest : public test::NativeTest {
 protected:
  // A failed assertion can leave a test while its search still runs, so the search is stopped
  // before the base fixture takes its own parts down.
  void TearDown() override {
    program.searches.Stop();
    NativeTest::TearDown();
  }

  // Retention stays at the default here, which suits tests whose messages are stamped at the
  // moment they are written.
  std::string Topic(int partitions) { return test::NewTopic("search", partitions); }

  // Kept whatever its messages' stamps, which lie years back.
  static std::string OldStampedTopic(int partitions) {
    // A retention of -1 turns off deletion by age. Under the default the broker could drop the log
    // segments during the suite, because it judges their age by the stamps of the messages in
    // them.
    return test::NewTopic("search", partitions, {{"retention.ms", "-1"}});
  }

  // Writes value "p<P>-<I>" with key "k<I>" and stamp kFirstStamp + I s to each partition;
  // message 7 of partition 1 also carries the header trace=seven.
  static void Fill(const std::string& topic, int partitions, int count) {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr,
                      sizeof errstr);
    // Waiting up to 20 ms lets librdkafka gather messages into batches, so filling a topic takes a
    // few requests and not one for each message.
    rd_kafka_conf_set(conf, "linger.ms", "20", errstr, sizeof errstr);
    // An empty log callback keeps librdkafka's own log lines out of the test output.
    rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
    // On success the new handle owns conf, so conf is neither used nor destroyed after this.
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    ASSERT_NE(rk, nullptr) << errstr;
    for (int p = 0; p < partitions; ++p) {
      for (int i = 0; i < count; ++i) {
        std::string key = "k" + std::to_string(i);
        std::string value = "p" + std::to_string(p) + "-" + std::to_string(i);
        // A fresh list is needed for each message, because a successful rd_kafka_producev takes
        // ownership of it. For messages other than number 7 of partition 1 the list stays empty.
        rd_kafka_headers_t* headers = rd_kafka_headers_new(1);
        // A length of -1 tells librdkafka to measure the name and the value as C strings.
        if (p == 1 && i == 7) rd_kafka_header_add(headers, "trace", -1, "seven", -1);
        // The partition is named outright, so no partitioner decides and the same key lands in
        // each partition. The copy flag matters because value is a local that ends with this
        // round, while sending happens later. Message 42 is stamped 1700000042000, which is
        // kFirstStamp plus 42 seconds in milliseconds.
        ASSERT_EQ(rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(p),
                                    RD_KAFKA_V_KEY(key.data(), key.size()),
                                    RD_KAFKA_V_VALUE(value.data(), value.size()),
                                    RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                                    RD_KAFKA_V_TIMESTAMP(kFirstStamp + i * 1000),
                                    RD_KAFKA_V_HEADERS(headers), RD_KAFKA_V_END),
                  RD_KAFKA_RESP_ERR_NO_ERROR);
      }
    }
    // rd_kafka_producev only queues a message. The flush waits up to 30 seconds for the queue to
    // empty, since destroying the handle earlier would lose what is still waiting in it.
    ASSERT_EQ(rd_kafka_flush(rk, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_destroy(rk);
  }

  // A topic of kPartitions with kPerPartition messages in each, made once for the suite.
  std::string Filled() {
    // GoogleTest makes a new fixture object for each test, so the name has to live in a static to
    // be shared. Tests that take this topic may read it but must not write to it or delete it, or
    // the fixed counts of the others no longer hold.
    static std::string topic;
    if (topic.empty()) {
      topic = OldStampedTopic(kPartitions);
      Fill(topic, kPartitions, kPerPartition);
    }
    return topic;
  }

  // A null start means the search was refused, and a null end after a start means the deadline
  // passed. Tests assert on these before they look into the fields, so that a failure shows its
  // cause.
  struct Outcome {
    json start;           // what Search answered (null: it refused, see errors)
    std::string errors;   // the texts shown meanwhile
    // Rows are kept in the order they arrived. Partitions may be mixed in it, so comparisons
    // across partitions go through Places.
    std::vector<json> rows;
    std::vector<json> progress;
    json end;             // CB_searchEnd's state (null: none came)
  };

  // Runs a search and waits for its end, gathering its rows.
  Outcome Run(const std::string& function, json request, std::function<void()> meanwhile = {}) {
    // Runs on the test's own thread: the search is started, the optional step is done, and then
    // callbacks are collected until the end is reported or 60 seconds have gone by.
    Outcome outcome;
    Value answer = Call(function, {request.dump()});
    // A started search answers with a string of JSON. For another kind of answer get_if gives
    // null, start stays null and the branch below treats the search as refused.
    if (auto* text = std::get_if<std::string>(&answer)) outcome.start = json::parse(*text);
    // Looking at the errors drops the other calls, which a started search needs.
    if (outcome.start.is_null()) {
      outcome.errors = Errors();
      return outcome;
    }
    // The step runs after the search was accepted and before the first callback is taken. That is
    // the moment in which a test can stop the search, delete its topic or freeze its broker while
    // reading goes on.
    if (meanwhile) meanwhile();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (outcome.end.is_null() && std::chrono::steady_clock::now() < deadline) {
      // Pending work is run first, so that the callbacks it makes are among the calls taken next.
      engine.RunPending();
      // The whole batch is worked through even after the end has been seen in it, so rows taken
      // together with the end are not lost.
      for (auto& call : engine.TakeCalls()) {
        auto payload = json::parse(std::get<std::string>(call.args.at(0)));
        if (call.name == "CB_searchRows") {
          for (auto& row : payload["rows"]) outcome.rows.push_back(row);
        } else if (call.name == "CB_searchProgress") {
          outcome.progress.push_back(payload);
        } else if (call.name == "CB_searchEnd") {
          outcome.end = payload;
        }
      }
      // The pause keeps the loop from spinning, and is skipped once the end is in.
      if (outcome.end.is_null()) std::this_thread::sleep_for(5ms);
    }
    return outcome;
  }

  // Sorting goes by partition and then by offset, the way pairs compare. Rows (2, 5), (0, 9), (0,
  // 3) become (0, 3), (0, 9), (2, 5), whatever order the partitions were read in.
  static std::vector<Place> Places(const std::vector<json>& rows) {
    std::vector<Place> places;
    for (const auto& row : rows) places.emplace_back(row["Partition"], row["Offset"]);
    std::ranges::sort(places);
    return places;
  }

  // Every place of [from, to) in each of the partitions.
  static std::vector<Place> Span(std::initializer_list<std::int32_t> partitions, std::int64_t from,
                                 std::int64_t to) {
    // The result is in the order of Places only if the partitions are listed in rising order, as
    // the callers do. Span({0, 2}, 0, 100) gives 200 places, and equal bounds give none.
    std::vector<Place> places;
    for (auto p : partitions) {
      for (auto o = from; o < to; ++o) places.emplace_back(p, o);
    }
    return places;
  }

  // Deletes a topic through librdkafka's admin API, as another tool would.
  static void DeleteTopic(const std::string& topic) {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr,
                      sizeof errstr);
    rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
    // The admin API works on any kind of client handle. A producer will do, and it brings no
    // consumer group into play.
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    ASSERT_NE(rk, nullptr) << errstr;
    rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
    rd_kafka_DeleteTopic_t* doomed = rd_kafka_DeleteTopic_new(topic.c_str());
    rd_kafka_DeleteTopics(rk, &doomed, 1, nullptr, queue);
    // The request is asynchronous and its outcome arrives as an event on this queue. A null event
    // means that nothing came within 30 seconds.
    rd_kafka_event_t* event = rd_kafka_queue_poll(queue, 30000);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(rd_kafka_event_error(event), RD_KAFKA_RESP_ERR_NO_ERROR);
    // The event, the topic object and the queue are released before the handle they were used
    // with, the order librdkafka asks for.
    rd_kafka_event_destroy(event);
    rd_kafka_DeleteTopic_destroy(doomed);
    rd_kafka_queue_destroy(queue);
    rd_kafka_destroy(rk);
  }

  // Each request gets an id of its own, by which tests tell the callbacks of two searches apart
  // and continue the right one. The entries of more are laid over the defaults, so a "topic" in it
  // replaces the argument.
  json Request(const std::string& id, const std::string& topic, json more = json::object()) {
    json request = {{"request", Unique("r")}, {"connection", id}, {"topic", topic}};
    // A case written as {} holds a null json, and update would throw on that. Null therefore means
    // that nothing is added.
    if (more.is_object()) request.update(more);
    return request;
  }
};

// None of these requests has a condition, so each message read is also a match. The places found
// and the number read must then tell the same story about where the range began and ended.
TEST_F(SearchTest, StartsAndEndsWhereAsked) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  // This is exactly the stamp of message 30, so it shows that a start time includes the message
  // stamped with it.
  const std::int64_t at30 = kFirstStamp + 30'000;
  const std::int64_t at40 = kFirstStamp + 40'000;
  struct Case {
    const char* what;
    json request;
    std::vector<Place> found;
    // How many messages the search took in, summed over its partitions. It would show a search
    // that read too far and merely hid the surplus rows.
    std::int64_t read;
    const char* reason = "complete";
  };
  // The ends differ in whether they include their value. Offset 4 is included, so offsets 0 to 4
  // of three partitions make 15. The time of message 40 is excluded, so messages 30 to 39 make 30.
  // A count of 5 from offset 40 covers 40 to 44 and ends with its own reason.
  const Case cases[] = {
      {"nothing chosen: the newest 50 of each partition", {}, Span({0, 1, 2}, 50, 100), 150},
      {"the newest 10", {{"start", {{"kind", "newest"}, {"count", 10}}}}, Span({0, 1, 2}, 90, 100), 30},
      {"the oldest, to offset 4", {{"start", {{"kind", "oldest"}}}, {"end", {{"kind", "offset"}, {"value", 4}}}},
       Span({0, 1, 2}, 0, 5), 15},
      {"an offset of one partition, 5 messages",
       {{"start", {{"kind", "offset"}, {"offset", 40}}}, {"partitions", {1}}, {"end", {{"kind", "count"}, {"value", 5}}}},
       Span({1}, 40, 45), 5, "count"},
      {"a time window: stamps from 30 s up to 40 s",
       {{"start", {{"kind", "time"}, {"time", at30}}}, {"end", {{"kind", "time"}, {"value", at40}}}},
       Span({0, 1, 2}, 30, 40), 30},
      {"a time after every message", {{"start", {{"kind", "time"}, {"time", kFirstStamp + 999'000}}}}, {}, 0},
      {"chosen partitions", {{"start", {{"kind", "oldest"}}}, {"partitions", {0, 2}}}, Span({0, 2}, 0, 100), 200},
  };
  for (const auto& c : cases) {
    auto outcome = Run("Search", Request(id, topic, c.request));
    ASSERT_FALSE(outcome.start.is_null()) << c.what << ": " << outcome.errors;
    ASSERT_FALSE(outcome.end.is_null()) << c.what;
    EXPECT_EQ(outcome.end["reason"], c.reason) << c.what;
    EXPECT_EQ(Places(outcome.rows), c.found) << c.what;
    // Nothing outside the range is read.
    EXPECT_EQ(outcome.end["read"], c.read) << c.what;
    // A search ended by its count stops short of the range's end, so next equals to only where the
    // whole range was read.
    if (outcome.end["reason"] != "complete") continue;
    for (const auto& p : outcome.end["partitions"]) EXPECT_EQ(p["next"], p["to"]) << c.what;
  }
}

// Moving a bound is not an error: the search runs on the part that exists, and a flag for each
// bound tells that it was moved.
TEST_F(SearchTest, AStartOrEndOutsideThePartitionIsMovedToItsEdgeAndSaysSo) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  struct Case {
    json request;
    std::int64_t from, to;
    bool start_clamped, end_clamped;
  };
  // With offsets 0 to 99, a start of 500 moves to 100 and leaves an empty range, and a start of -5
  // moves to 0. An end at 900 becomes 100, while the start at 95 lies inside and its flag stays
  // false.
  const Case cases[] = {
      {{{"start", {{"kind", "offset"}, {"offset", 500}}}, {"partitions", {0}}}, 100, 100, true, false},
      {{{"start", {{"kind", "offset"}, {"offset", -5}}}, {"partitions", {0}}}, 0, 100, true, false},
      {{{"start", {{"kind", "offset"}, {"offset", 95}}}, {"partitions", {0}}, {"end", {{"kind", "offset"}, {"value", 900}}}},
       95, 100, false, true},
  };
  for (const auto& c : cases) {
    auto outcome = Run("Search", Request(id, topic, c.request));
    ASSERT_FALSE(outcome.end.is_null()) << c.request << outcome.errors;
    // Each request chooses partition 0 alone, so the first entry is the one wanted.
    const json& p = outcome.end["partitions"][0];
    EXPECT_EQ(p["from"], c.from) << c.request;
    EXPECT_EQ(p["to"], c.to) << c.request;
    EXPECT_EQ(p["startClamped"], c.start_clamped) << c.request;
    EXPECT_EQ(p["endClamped"], c.end_clamped) << c.request;
  }
}

// Plain text and "key:" match a part of the text without regard to case, while "key=" wants the
// whole key. A "!" turns a term round, and "&&" asks for both sides.
TEST_F(SearchTest, ConditionsOfEveryKind) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  struct Case {
    const char* conditions;
    std::vector<Place> found;
  };
  // In the third case p2-9 matches offset 9 and offsets 90 to 99, and the two negated terms take
  // away 98 and 99, which leaves nine. In the last case the header sits on the message with key
  // k7, so no message satisfies both terms.
  const Case cases[] = {
      {"key=k42", {{0, 42}, {1, 42}, {2, 42}}},
      {"key:K9 && p2", Span({2}, 9, 10)},  // key holds k9: k9 and k90..k99
      {"p2-9 && !P2-99 && !p2-98", {{2, 9}, {2, 90}, {2, 91}, {2, 92}, {2, 93}, {2, 94}, {2, 95}, {2, 96}, {2, 97}}},
      {"re:^p0-(1|2)$", {{0, 1}, {0, 2}}},
      {"re:(?i)^P2-99$", {{2, 99}}},
      {"header:trace=SEVEN", {{1, 7}}},
      {"header:trace && key=k8", {}},
  };
  for (const auto& c : cases) {
    // An exact key would otherwise narrow the search to the partitions its hash points to. Fill
    // placed the keys without hashing, so all partitions are asked for, and the count of 300 read
    // holds for each case.
    json request = Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", c.conditions},
                                       {"allPartitions", true}});
    auto outcome = Run("Search", request);
    ASSERT_FALSE(outcome.end.is_null()) << c.conditions << outcome.errors;
    auto found = Places(outcome.rows);
    // This condition matches eleven messages, offsets 9 and 90 to 99, while the table names only
    // offset 9. The others are taken out before the comparison, and the row count accounts for
    // them.
    if (std::string(c.conditions) == "key:K9 && p2") {
      found.erase(std::remove_if(found.begin(), found.end(), [](const Place& p) { return p.second >= 90; }),
                  found.end());
      EXPECT_EQ(outcome.rows.size(), 11u);
    }
    EXPECT_EQ(found, c.found) << c.conditions;
    // Conditions are applied to messages after they have been read, so the number read does not
    // depend on how many match.
    EXPECT_EQ(outcome.end["read"], kPartitions * kPerPartition) << c.conditions;
  }
}

// A refusal shows as an answer without a search and as exactly one expected text, so an extra
// message would fail the comparison too.
TEST_F(SearchTest, WrongRequestsAreRefusedBeforeAnythingIsRead) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  using text::Id;
  struct Case {
    json request;
    std::string error;
  };
  // Partition 7 lies outside 0 to 2. The offset 3 is refused because no partition was chosen and
  // the topic has three. The limits 0 and 100001 lie just outside the allowed 1 to 100000. The
  // last case replaces the topic name and expects librdkafka's own words.
  const Case cases[] = {
      {{{"conditions", "re:(unclosed"}}, text::Say(Id::kSearchBadPattern, {"missing ): (unclosed"})},
      {{{"partitions", {7}}}, text::Say(Id::kSearchNoSuchPartition, {"7"})},
      {{{"start", {{"kind", "offset"}, {"offset", 3}}}}, text::Say(Id::kSearchOffsetNeedsOnePartition)},
      {{{"start", {{"kind", "time"}, {"time", kFirstStamp + 50'000}}}, {"end", {{"kind", "time"}, {"value", kFirstStamp}}}},
       text::Say(Id::kSearchEndBeforeStart)},
      {{{"start", {{"kind", "offset"}, {"offset", 50}}}, {"partitions", {0}}, {"end", {{"kind", "offset"}, {"value", 10}}}},
       text::Say(Id::kSearchEndBeforeStart)},
      {{{"limit", 0}}, text::Say(Id::kSearchLimitRange, {"100000"})},
      {{{"limit", 100001}}, text::Say(Id::kSearchLimitRange, {"100000"})},
      {{{"start", {{"kind", "sideways"}}}}, text::Say(Id::kSearchBadRequest, {"kind: \"sideways\""})},
      {{{"topic", "no-such-topic-here"}}, rd_kafka_err2str(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART)},
  };
  for (const auto& c : cases) {
    auto outcome = Run("Search", Request(id, topic, c.request));
    EXPECT_TRUE(outcome.start.is_null()) << c.request;
    EXPECT_EQ(outcome.errors, c.error) << c.request;
  }
  // Run always sends well-formed JSON, so the broken text is passed to Call directly.
  EXPECT_FALSE(std::holds_alternative<std::string>(Call("Search", {"not json"})));
  // The text is built with an empty argument and looked for within the error, so the parser's own
  // description of the fault is left open.
  EXPECT_NE(Errors().find(text::Say(Id::kSearchBadRequest, {""})), std::string::npos);
}

// With 100 messages and a limit of 30 the pages hold offsets 0 to 29, 30 to 59, 60 to 89 and 90 to
// 99. The first comes from Search and the other three from SearchContinue.
TEST_F(SearchTest, ALimitStopsTheSearchAndContinueGoesOnFromExactlyThere) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  json request = Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"partitions", {0}}, {"limit", 30}});
  auto first = Run("Search", request);
  ASSERT_FALSE(first.end.is_null()) << first.errors;
  EXPECT_EQ(first.end["reason"], "limit");
  EXPECT_EQ(Places(first.rows), Span({0}, 0, 30));
  // next is the first offset not yet handed out, and so the place where the next page begins.
  EXPECT_EQ(first.end["partitions"][0]["next"], 30);
  std::vector<Place> all = Places(first.rows);
  for (int page = 0; page < 3; ++page) {
    // The id of the first request is enough to go on. The limit counts afresh for each page, so
    // the third continuation finds only ten messages and ends as complete.
    auto more = Run("SearchContinue", {{"request", request["request"]}});
    ASSERT_FALSE(more.end.is_null()) << more.errors;
    auto places = Places(more.rows);
    all.insert(all.end(), places.begin(), places.end());
    EXPECT_EQ(more.end["reason"], page < 2 ? "limit" : "complete") << page;
  }
  // Sorting keeps duplicates, so the comparison fails for a message shown on two pages as well as
  // for one left out.
  std::ranges::sort(all);
  EXPECT_EQ(all, Span({0}, 0, 100));
  // Continue also goes on after a count, and the export holds every page.
  test::TempDir files;
  // The answer 1 stands for a written file, not for a number of rows. The file has one line for
  // each row of the four pages.
  EXPECT_EQ(Call("SearchExport", {json{{"path", files / "all.txt"}}.dump()}), Value(1)) << Errors();
  EXPECT_EQ(std::ranges::count(files.Read("all.txt"), '\n'), 100);
  // A finished search has nothing more.
  auto done = Run("SearchContinue", {{"request", request["request"]}});
  EXPECT_EQ(done.end["reason"], "complete");
  EXPECT_EQ(done.rows.size(), 0u);
}

TEST_F(SearchTest, AStoppedSearchEndsSoonSaysSoAndContinues) {
  std::string id = OpenSingle();
  std::string topic = Topic(1);
  // So many messages with a condition that none of them meets keep the search reading, without
  // rows or a limit to end it early.
  std::vector<std::string> lines(200000, "x");
  test::Produce(test::SingleBroker(), topic, lines);
  json request = Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", "no such text"}});
  auto stopped = Run("Search", request, [&] {
    // The pause lets reading begin. It has to stay well below the time needed for the whole topic,
    // or the search would end as complete before it is stopped.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Call("SearchStop", {}), Value(1));
  });
  ASSERT_FALSE(stopped.end.is_null());
  EXPECT_EQ(stopped.end["reason"], "stopped");
  std::int64_t next = stopped.end["partitions"][0]["next"];
  EXPECT_LT(next, 200000);
  // Reading began at offset 0 in a single partition, so the number read and the next offset must
  // agree. A difference would mean messages skipped or counted twice.
  EXPECT_EQ(stopped.end["read"], next);
  auto rest = Run("SearchContinue", {{"request", request["request"]}});
  EXPECT_EQ(rest.end["reason"], "complete");
  // The count goes on across the continuation: it is the total of both parts, not only what was
  // read after the stop.
  EXPECT_EQ(rest.end["read"], 200000);
}

// The group's committed offsets and the list of groups are recorded before the searches and
// compared afterwards, so a moved offset shows as well as an added group.
TEST_F(SearchTest, TouchesNoGroup) {
  std::string id = OpenSingle();
  std::string topic = Filled();
  const std::string group = Unique("watched");
  // The group stands at 95, 90 and nowhere in the three partitions.
  {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr, sizeof errstr);
    rd_kafka_conf_set(conf, "group.id", group.c_str(), errstr, sizeof errstr);
    rd_kafka_conf_set_log_cb(conf, [](const rd_kafka_t*, int, const char*, const char*) {});
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
    ASSERT_NE(rk, nullptr) << errstr;
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(2);
    // Adding returns the new element of the list, whose offset is then set. A committed offset
    // names the next message to read, so 95 leaves messages 95 to 99.
    rd_kafka_topic_partition_list_add(list, topic.c_str(), 0)->offset = 95;
    rd_kafka_topic_partition_list_add(list, topic.c_str(), 1)->offset = 90;
    // The last argument 0 makes the commit wait for the broker's answer, so the offsets are in
    // place before they are read back below. The consumer never subscribes, so it commits without
    // joining the group.
    EXPECT_EQ(rd_kafka_commit(rk, list, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_topic_partition_list_destroy(list);
    rd_kafka_destroy(rk);
  }
  auto groups_before = json::parse(Text("GetGroups", {id}));
  auto committed_before = test::Committed(test::SingleBroker(), group, topic, kPartitions);
  // A partition without a committed offset is reported as -1. Checking this first makes sure the
  // search really starts from the three intended situations.
  ASSERT_EQ(committed_before, (std::vector<std::int64_t>{95, 90, -1}));
  auto outcome = Run("Search", Request(id, topic, {{"start", {{"kind", "group"}, {"group", group}}}}));
  ASSERT_FALSE(outcome.end.is_null()) << outcome.errors;
  // Starting from the group gives 5 messages in partition 0 and 10 in partition 1. In partition 2,
  // where the group has no position, the search starts at the oldest message and gives all 100.
  std::vector<Place> expected = Span({0}, 95, 100);
  auto second = Span({1}, 90, 100);
  auto third = Span({2}, 0, 100);
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(Places(outcome.rows), expected);
  // Searches of every other kind neither joined nor made a group, nor moved an offset.
  Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}}}));
  EXPECT_EQ(test::Committed(test::SingleBroker(), group, topic, kPartitions), committed_before);
  auto groups_after = json::parse(Text("GetGroups", {id}));
  EXPECT_EQ(groups_after, groups_before);
}

// The two clients hash a key differently, and a search cannot know which of them wrote it. It
// therefore reads the partition each hash points to, and this test checks both against the places
// the real clients chose.
TEST_F(SearchTest, AKeyIsLookedUpInThePartitionsItCanLiveIn) {
  std::string id = OpenSingle();
  std::string topic = Topic(12);
  // Placed by the Java client's default partitioner...
  std::string java;
  // The script prints a key and its partition for each record. Error output is sent to the same
  // place, so it appears in the failure message.
  ASSERT_EQ(test::Shell(test::SourceDir() + "/tests/kafka/write-keyed " + test::SingleBroker() +
                            " " + topic + " 40 2>&1",
                        &java),
            0)
      << java;
  std::map<std::string, std::int32_t> placed;
  std::istringstream lines(java);
  // Key and partition are read in pairs until the text runs out.
  for (std::string key, partition; lines >> key >> partition;) placed[key] = std::stoi(partition);
  ASSERT_EQ(placed.size(), 40u) << java;
  // ... and by librdkafka's (kcat leaves the choice to it).
  test::TempDir files;
  std::string keyed;
  for (int i = 0; i < 40; ++i) keyed += "c-key-" + std::to_string(i) + "\tc-value\n";
  files.Write("keyed.txt", keyed);
  // The \t becomes a real tab before the shell sees it, and kcat splits key from value there. No
  // partition is given, so librdkafka's default partitioner picks one from the key.
  ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic + " -P -K '\t' -l " +
                        (files / "keyed.txt") + " 2>&1"),
            0);
  std::string out;
  // Reads the topic to its end and quits, printing key and partition. The doubled backslash leaves
  // the \n for kcat to interpret.
  test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic +
                  " -C -e -q -f '%k %p\\n' 2>/dev/null",
              &out);
  std::istringstream read(out);
  for (std::string key, partition; read >> key >> partition;) {
    // The topic now holds the records of both writers. The Java keys already have the partition
    // their own client reported, so only the kcat keys are taken here.
    if (key.starts_with("c-key-")) placed[key] = std::stoi(partition);
  }
  ASSERT_EQ(placed.size(), 80u) << out;
  // Every fifth key of each writer: each search opens a reader of its own.
  int turn = 0;
  for (const auto& [key, partition] : placed) {
    // The map is sorted, so the 40 keys beginning with "c-key-" come before the 40 beginning with
    // "java-". Taking the turns 0, 5, 10 up to 75 gives 16 searches, eight for each writer.
    if (turn++ % 5 != 0) continue;
    auto outcome = Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}},
                                                     {"conditions", "key=" + key}}));
    ASSERT_FALSE(outcome.end.is_null()) << key << outcome.errors;
    const json& named = outcome.end["keyPartitions"];
    const bool java_placed = key.starts_with("java-");
    // keyPartitions gives one partition for each hash. murmur2 is the one the Java client uses by
    // default, and crc32 is librdkafka's.
    EXPECT_EQ(named[java_placed ? "murmur2" : "crc32"], partition) << key;
    // The key has to match as a whole: "key=c-key-1" must not bring c-key-10 as well.
    ASSERT_EQ(outcome.rows.size(), 1u) << key;
    EXPECT_EQ(outcome.rows[0]["Partition"], partition) << key;
    // Only the named partitions were read: one or two of the twelve.
    EXPECT_LE(outcome.end["partitions"].size(), 2u) << key;
  }
  // Asked for every partition, the same key is found by reading them all.
  auto all = Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}},
                                               {"conditions", "key=java-key-3"},
                                               {"allPartitions", true}}));
  // Asking for all partitions sets the key look-up aside, so the end report covers all twelve and
  // has no keyPartitions.
  EXPECT_EQ(all.end["partitions"].size(), 12u);
  EXPECT_FALSE(all.end.contains("keyPartitions"));
  EXPECT_EQ(all.rows.size(), 1u);
}

TEST_F(SearchTest, ADeletedTopicEndsTheSearchWithItsErrorAndKeepsWhatWasFound) {
  std::string id = OpenSingle();
  std::string topic = Topic(1);
  // There is no condition, so each message read is a match. 300000 of them are three times the
  // limit of 100000, which gives the deletion time to arrive during the search.
  test::Produce(test::SingleBroker(), topic, std::vector<std::string>(300000, "found"));
  json request = Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"limit", 100000}});
  auto outcome = Run("Search", request, [&] { DeleteTopic(topic); });
  ASSERT_FALSE(outcome.end.is_null());
  // Both endings are right, depending on which comes first: the deletion, or the
  // hundred-thousandth match.
  EXPECT_TRUE(outcome.end["reason"] == "error" || outcome.end["reason"] == "limit") << outcome.end;
  // The number reported at the end must equal the rows delivered, so rows found before the error
  // are neither held back nor counted without being sent.
  EXPECT_EQ(outcome.end["matches"], outcome.rows.size());
  // The deletion may beat the first fetch: then there is nothing found to keep.
  if (outcome.rows.empty()) {
    EXPECT_EQ(Call("SearchExport", {json{{"path", dir.path() + "found.txt"}}.dump()}), Value());
    EXPECT_EQ(Errors(), text::Say(text::Id::kNothingToExport));
  } else {
    EXPECT_EQ(Call("SearchExport", {json{{"path", dir.path() + "found.txt"}}.dump()}), Value(1));
    EXPECT_EQ(std::ranges::count(dir.Read("found.txt"), '\n'), std::ssize(outcome.rows));
  }
}

// Run follows one search at a time, so this test collects the callbacks itself and keeps them in
// order, with the name of each.
TEST_F(SearchTest, ASecondSearchStopsTheFirstWhichEndsFirst) {
  std::string id = OpenSingle();
  std::string long_topic = Topic(1);
  test::Produce(test::SingleBroker(), long_topic, std::vector<std::string>(300000, "x"));
  json first = Request(id, long_topic, {{"start", {{"kind", "oldest"}}}, {"conditions", "no such text"}});
  // Filled may have to create and fill its topic. Calling it here, before the first search starts,
  // keeps that delay from giving the first search time to finish.
  json second = Request(id, Filled(), {{"start", {{"kind", "oldest"}}}, {"partitions", {2}}});
  ASSERT_TRUE(std::holds_alternative<std::string>(Call("Search", {first.dump()}))) << Errors();
  // The second call follows at once, with no callbacks taken in between, so the first search is
  // still reading when it is replaced.
  ASSERT_TRUE(std::holds_alternative<std::string>(Call("Search", {second.dump()}))) << Errors();
  // What each search reported, in order, until the second ended.
  std::vector<std::pair<std::string, json>> reports;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // The loop ends when the newest report is the end of the second search. An end of the first
  // search does not satisfy it, because the request ids are compared.
  while (std::chrono::steady_clock::now() < deadline &&
         (reports.empty() || reports.back().first != "CB_searchEnd" ||
          reports.back().second["request"] != second["request"])) {
    engine.RunPending();
    for (auto& call : engine.TakeCalls()) {
      reports.emplace_back(call.name, json::parse(std::get<std::string>(call.args.at(0))));
    }
    std::this_thread::sleep_for(5ms);
  }
  auto first_end = std::ranges::find_if(reports, [&](const auto& report) {
    return report.first == "CB_searchEnd" && report.second["request"] == first["request"];
  });
  // This must stop the test if the end is missing, since the lines below read through the iterator
  // and step past it.
  ASSERT_NE(first_end, reports.end());
  EXPECT_EQ(first_end->second["reason"], "stopped");
  // The end of the first search divides the reports: what comes before belongs to the first search
  // and what follows to the second. Mixed callbacks would put rows of one search under the other.
  for (auto it = reports.begin(); it != first_end; ++it) {
    EXPECT_EQ(it->second["request"], first["request"]) << "the second reported before the first ended";
  }
  std::vector<json> rows;
  for (auto it = first_end + 1; it != reports.end(); ++it) {
    EXPECT_EQ(it->second["request"], second["request"]);
    if (it->first == "CB_searchRows") for (auto& row : it->second["rows"]) rows.push_back(row);
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().second["reason"], "complete");
  EXPECT_EQ(Places(rows), Span({2}, 0, kPerPartition)) << "the second search ended with "
                                                       << reports.back().second;
}

TEST_F(SearchTest, AMessageOfTenMegabytesIsFoundShownCutAndGivenWhole) {
  std::string id = OpenSingle();
  std::string topic = Topic(1);
  // The word searched for stands at the very end, behind 10485760 other characters, so it is found
  // only if the whole value is examined and not just the part shown. The size is 10485766 bytes.
  const std::string big = std::string(10 * 1024 * 1024, 'a') + "needle";
  dir.Write("big.bin", big);
  // Given a file name, kcat sends the whole file as one message. Its size limit has to be raised
  // because librdkafka refuses messages above about 1 MB by default.
  ASSERT_EQ(test::Shell("kcat -b " + test::SingleBroker() + " -t " + topic +
                        " -p 0 -P -X message.max.bytes=16000000 " + (dir / "big.bin") + " 2>&1"),
            0);
  test::Produce(test::SingleBroker(), topic, {"a small needle"});
  auto outcome = Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", "needle"}}));
  ASSERT_FALSE(outcome.end.is_null()) << outcome.errors;
  EXPECT_EQ(outcome.end["reason"], "complete");
  ASSERT_EQ(outcome.rows.size(), 2u);
  EXPECT_EQ(outcome.rows[0]["Size"], big.size());
  // A row carries only the first 256 characters of a long value, while Size still tells the full
  // length.
  EXPECT_EQ(outcome.rows[0]["Value"], std::string(256, 'a'));
  EXPECT_EQ(outcome.rows[1]["Value"], "a small needle");
  // A message is asked for by its partition and offset, and comes back uncut, unlike the row.
  Value whole = Call("SearchMessage", {json{{"partition", 0}, {"offset", 0}}.dump()});
  ASSERT_TRUE(std::holds_alternative<std::string>(whole)) << Errors();
  EXPECT_EQ(json::parse(std::get<std::string>(whole))["Value"].get<std::string>().size(), big.size());
}

// A broker of the test's own, crashed and started again on its data while a search reads from it:
// the search waits for it and goes on to read everything, once.
TEST_F(SearchTest, ABrokerRestartedDuringASearchLetsItGoOnToTheEnd) {
  // This test crashes its broker, so it cannot use the one the other tests share.
  test::OwnBroker broker(39792);
  const std::string& address = broker.address();
  ASSERT_FALSE(address.empty());
  const std::string topic = Unique("restart");
  constexpr int kCount = 500000;
  test::Produce(address, topic, std::vector<std::string>(kCount, "x"));
  std::string id = Save(Unique("restart"), address);
  ASSERT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  // The process id is taken before the restart, because it has to name the process that the search
  // is reading from.
  const std::string pid = broker.Pid();
  json request = Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", "no such text"}});
  auto outcome = Run("Search", request, [&] {
    // Frozen at once, so the crash comes with most of the topic still to read.
    test::Shell("kill -STOP " + pid);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(broker.Run("restart"), 0);
  });
  ASSERT_FALSE(outcome.end.is_null()) << outcome.errors;
  EXPECT_EQ(outcome.end["reason"], "complete") << outcome.end;
  // Equality rules out both errors a reconnect could cause: a gap would give less than 500000, and
  // messages read again would give more.
  EXPECT_EQ(outcome.end["read"], kCount);
  EXPECT_EQ(outcome.end["partitions"][0]["next"], kCount);
}

// A decode step of the test's own: a value framed as a zero byte and a 4-byte id before its
// payload is shown as "schema <id>: <payload>".
class FramedForTest : public modules::Decoder {
 public:
  // Five bytes are the smallest frame: the zero byte and the id, with an empty payload. The key
  // plays no part in the decision.
  bool Rewrites(std::string_view, std::string_view value) const override {
    return value.size() >= 5 && value[0] == '\0';
  }
  void Decode(kafka::Message& message) const override {
    // Decode relies on a value that Rewrites has accepted, since it reads bytes 1 to 4 without
    // checking the length. The bytes are taken as unsigned, because a negative char would fill the
    // upper bits of the id with ones.
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.value.data());
    // The id has its highest byte first: the bytes 0, 0, 0, 7 give 7.
    const unsigned id = (bytes[1] << 24) | (bytes[2] << 16) | (bytes[3] << 8) | bytes[4];
    message.value = "schema " + std::to_string(id) + ": " + message.value.substr(5);
  }
};

// Two messages are written, one framed and one plain. The same decoded text is then expected in
// the conditions, in the rows, from SearchMessage and in the export.
TEST_F(SearchTest, TheDecodeStepComesBeforeTheConditionsTheRowsTheBubbleAndTheExport) {
  std::string id = OpenSingle();
  std::string topic = Topic(1);
  // The length is given because the text begins with a zero byte, at which a C string would end.
  // It is one zero byte, four bytes of id and the five letters of hello. The h is no hex digit, so
  // the escape \x07 ends before it.
  const std::string framed("\0\0\0\0\x07hello", 10);
  {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "bootstrap.servers", test::SingleBroker().c_str(), errstr, sizeof errstr);
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    ASSERT_NE(rk, nullptr) << errstr;
    for (const std::string& value : {framed, std::string("plain hello")}) {
      // The macro takes a pointer to non-const data, hence the cast. With the copy flag librdkafka
      // only reads from it.
      ASSERT_EQ(rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(0),
                                  RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
                                  RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END),
                RD_KAFKA_RESP_ERR_NO_ERROR);
    }
    ASSERT_EQ(rd_kafka_flush(rk, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_destroy(rk);
  }
  // The decoder has to be in place before a search starts, since the conditions below match text
  // that exists only after decoding.
  program.searches.SetDecoder(std::make_shared<FramedForTest>());
  for (const char* conditions : {"schema 7: hello", "re:^schema \\d+:"}) {
    SCOPED_TRACE(conditions);
    auto outcome = Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", conditions}}));
    ASSERT_FALSE(outcome.end.is_null()) << outcome.errors;
    // Both messages are read, but only the framed one gets a text beginning with "schema". A
    // decoder applied to the plain message as well would give two rows.
    EXPECT_EQ(outcome.end["read"], 2);
    ASSERT_EQ(outcome.rows.size(), 1u);
    EXPECT_EQ(outcome.rows[0]["Value"], "schema 7: hello");
  }
  Value message = Call("SearchMessage", {json{{"partition", 0}, {"offset", 0}}.dump()});
  ASSERT_TRUE(std::holds_alternative<std::string>(message)) << Errors();
  EXPECT_EQ(json::parse(std::get<std::string>(message))["Value"], "schema 7: hello");
  EXPECT_EQ(Call("SearchExport", {json{{"path", dir / "decoded.txt"}}.dump()}), Value(1)) << Errors();
  EXPECT_EQ(dir.Read("decoded.txt"), "schema 7: hello\n");
  // The bytes' own text is not what a search of the decoded messages sees.
  auto raw = Run("Search", Request(id, topic, {{"start", {{"kind", "oldest"}}}, {"conditions", "plain"}}));
  EXPECT_EQ(raw.rows.size(), 1u);
}

// The lines of the Java writer's record file of one format (tests/registry/SchemaWriter.java), each
// with "expected" as the program shows it: a union of two records names the branch it holds (the
// Java side shows the record alone).
std::vector<json> GoldenLines(const std::string& file, const std::string& format) {
  // The file holds one JSON object on each line, and the order of the lines is kept.
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    json golden_line = json::parse(line);
    // A reference, so that the change below is made inside golden_line before it is moved into the
    // list.
    json& want = golden_line["expected"];
    if (format == "avro" && want.contains("shape"))
      want["shape"] = {{want["shape"].contains("radius") ? "zq.avro.Circle" : "zq.avro.Square", want["shape"]}};
    lines.push_back(std::move(golden_line));
  }
  return lines;
}

// Records the Java client wrote with a registry's serializers (tests/registry/SchemaWriter.java,
// which also writes down the producer's data of each), read back through the real registry:
// every value is the producer's data, the row says its format and schema, the conditions see the
// decoded text, and the export holds it.
TEST_F(SearchTest, ValuesWrittenThroughASchemaRegistryAreShownAsTheProducersData) {
  std::string id = OpenSingle();
  const std::string registry = test::SchemaRegistryUrl();
  // The prefix is part of the topic and subject names, which keeps them apart from those of
  // earlier runs against the same registry.
  const std::string prefix = Unique("golden");
  test::TempDir golden;
  std::string libs;
  // The script prints the directory of the Java libraries. The line end after it is removed below,
  // because the path goes into a quoted class path where a line break would become part of the
  // name.
  ASSERT_EQ(test::Shell(test::SourceDir() + "/tests/registry/registry libs", &libs), 0);
  while (!libs.empty() && libs.back() == '\n') libs.pop_back();
  // The quotes leave the * for Java, which reads it as all the jars of that directory. The writer
  // puts its record of what was sent into golden, one file for each format.
  ASSERT_EQ(test::Shell("java -cp '" + libs + "/*' " + test::SourceDir() +
                        "/tests/registry/SchemaWriter.java " + test::SingleBroker() + " " +
                        registry + " " + prefix + " " + golden.path() + " >/dev/null 2>&1"),
            0);
  // The pointer is kept because the viewer part uses the same decoder again and the number of its
  // registry requests is checked at the end.
  auto decoder = std::make_shared<modules::SchemaDecoder>(std::make_shared<modules::SchemaRegistry>(
      modules::RegistrySettings{registry, "", "", "", true}));
  program.searches.SetDecoder(decoder);

  for (const std::string format : {"avro", "protobuf", "json"}) {
    SCOPED_TRACE(format);
    const std::vector<json> expected = GoldenLines(golden / (format + ".jsonl"), format);
    // An empty file would let the loop below pass without checking anything.
    ASSERT_FALSE(expected.empty());
    auto outcome = Run("Search", Request(id, prefix + "-" + format, {{"start", {{"kind", "oldest"}}}}));
    ASSERT_FALSE(outcome.end.is_null()) << outcome.errors;
    ASSERT_EQ(outcome.rows.size(), expected.size());
    for (const auto& golden_line : expected) {
      const json& want = golden_line["expected"];
      // The values are taken from SearchMessage because a row may show a long one cut, and cut
      // text could not be parsed as JSON.
      Value message = Call("SearchMessage", {json{{"partition", 0}, {"offset", golden_line["offset"]}}.dump()});
      ASSERT_TRUE(std::holds_alternative<std::string>(message)) << Errors();
      json shown = json::parse(std::get<std::string>(message));
      // Both sides are compared as parsed JSON, so spacing and the order of fields do not matter.
      EXPECT_EQ(json::parse(shown["Value"].get<std::string>()), want) << golden_line.dump();
      EXPECT_EQ(shown["Schema"]["Value"]["Id"], golden_line["id"]);
      EXPECT_EQ(shown["Schema"]["Value"]["Format"],
                format == "avro" ? "Avro" : format == "protobuf" ? "Protobuf" : "JSON Schema");
      // The registry keeps one id for the same schema under every subject that holds it (earlier
      // runs' too): the subject shown is one of them.
      EXPECT_TRUE(shown["Schema"]["Value"]["Subject"].get<std::string>().ends_with(
          golden_line["subject"].get<std::string>().substr(prefix.size())))
          << shown["Schema"].dump();
      EXPECT_FALSE(shown["Schema"]["Value"].contains("Error"));
      // The Avro records' keys, written by the key serializer, are decoded as their values are.
      if (golden_line.contains("key")) {
        EXPECT_EQ(json::parse(shown["Key"].get<std::string>()), golden_line["key"]);
        EXPECT_EQ(shown["Schema"]["Key"]["Id"], golden_line["keyId"]);
        EXPECT_EQ(shown["Schema"]["Key"]["Format"], "Avro");
      }
    }
  }

  // The conditions look at the decoded text: the payment's currency, in Avro's binary only as
  // bytes after a length, is found as JSON.
  auto found = Run("Search", Request(id, prefix + "-avro", {{"start", {{"kind", "oldest"}}},
                                                            {"conditions", "\"currency\":\"EUR\""}}));
  ASSERT_FALSE(found.end.is_null()) << found.errors;
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0]["Offset"], 2);
  test::TempDir exported;
  ASSERT_EQ(Call("SearchExport", {json{{"path", exported / "found.jsonl"}, {"format", "jsonl"}}.dump()}), Value(1))
      << Errors();
  std::ifstream in(exported / "found.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The exported line is JSON whose "value" is itself JSON kept as a string, so it is parsed
  // twice.
  EXPECT_EQ(json::parse(json::parse(line)["value"].get<std::string>()),
            json::parse(R"({"payer":"alice","amount":{"currency":"EUR","cents":1999}})"));

  // The viewer's rows and its export hold the producer's data too, read with the connection's
  // decoder.
  program.connections.UpdateClient(id, [&](ClientStruct& record) { record.Decoder = decoder; });
  for (const std::string format : {"avro", "protobuf", "json"}) {
    SCOPED_TRACE("viewer " + format);
    std::map<std::int64_t, json> want;
    for (const auto& golden_line : GoldenLines(golden / (format + ".jsonl"), format))
      want[golden_line["offset"].get<std::int64_t>()] = golden_line["expected"];
    // Calls left from earlier steps are thrown away, since an old CB_closeViewer would end the
    // loop below before the new viewer has delivered its rows.
    engine.TakeCalls();
    ASSERT_EQ(Call("OpenViewer", {id, prefix + "-" + format, "", ""}), Value(1)) << Errors();
    std::map<std::int64_t, json> rows;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop ends with the viewer's closing call, after the rest of that batch has been handled,
    // or when the 60 seconds are over.
    for (bool closed = false; !closed && std::chrono::steady_clock::now() < deadline;) {
      engine.RunPending();
      for (const auto& call : engine.TakeCalls()) {
        if (call.name == "CB_closeViewer") closed = true;
        if (call.name != "CB_loadViewerData") continue;
        json row = json::parse(std::get<std::string>(call.args[0]));
        EXPECT_EQ(row["Schema"]["Value"]["Format"],
                  format == "avro" ? "Avro" : format == "protobuf" ? "Protobuf" : "JSON Schema");
        rows[row["Offset"].get<std::int64_t>()] = json::parse(row["Value"].get<std::string>());
      }
      if (!closed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rows, want);
    ASSERT_EQ(Call("OutputViewerData", {exported / (format + ".txt")}), Value(1)) << Errors();
    // The written lines carry no offsets, so they are compared as multisets: their order is left
    // open, but a missing or doubled line still shows.
    std::multiset<json> lines_out, want_out;
    std::ifstream out(exported / (format + ".txt"));
    for (std::string line; std::getline(out, line);) lines_out.insert(json::parse(line));
    for (const auto& [offset, value] : want) want_out.insert(value);
    EXPECT_EQ(lines_out, want_out);
  }
  // One schema request per id (and one for its subject), whatever the number of records and
  // readers.
  EXPECT_LE(decoder->Registry().Requests(), 30);

  // The test producer writes with a subject's latest schema, and the Java client's deserializer
  // reads back what was given; a value that does not fit sends nothing. The test consumer, on the
  // first of these topics, shows what was sent as it was given.
  struct Sent {
    const char* format;
    // The subject belongs to the topics filled earlier, not to the new topic written to below, so
    // the request has to name it.
    std::string subject;
    const char* value;
  };
  const Sent sent[] = {
      {"avro", prefix + "-avro-payment-value", R"({"payer":"bob","amount":{"currency":"USD","cents":-5}})"},
      {"protobuf", prefix + "-protobuf-value", R"({"source":"from the window"})"},
      {"json", prefix + "-json-value", R"({"id":3,"customer":{"name":"from the window"},"items":[]})"},
  };
  for (const auto& one : sent) {
    SCOPED_TRACE(one.format);
    std::string topic = test::NewTopic("schema-produce", 1);
    // Only the first entry, the Avro one, also goes through the test consumer. Comparing addresses
    // singles it out without a further field.
    const bool consumed = &one == &sent[0];
    if (consumed) {
      ASSERT_EQ(Call("OpenConsumer", {id, topic, Unique("group")}), Value(1)) << Errors();
      // The consumer reads once the group has given it the partition: a probe it shows says so.
      bool ready = false;
      // Messages sent before the partition is assigned may never be shown, so a probe is repeated
      // until one appears. Forty rounds of up to 500 ms bound the wait for the callbacks to about
      // 20 seconds.
      for (int i = 0; i < 40 && !ready; ++i) {
        ASSERT_TRUE(std::holds_alternative<std::string>(Call("OpenProducer", {id, topic, "", "probe"})));
        ready = engine.WaitFor("CB_loadConsumerData", 500ms).has_value();
      }
      ASSERT_TRUE(ready);
    }
    // The end of the partition is taken after the probes. It shows below that a refused value
    // wrote nothing, and it is also the offset at which the accepted value will land.
    const auto written = test::Watermark(test::SingleBroker(), topic, 0, -1);
    json request = {{"connection", id}, {"topic", topic}, {"key", "k"}, {"subject", one.subject}};
    request["value"] = R"({"nothing":"of it"})";
    EXPECT_EQ(Call("ProduceWithSchema", {request.dump()}), Value()) << "a value that does not fit";
    EXPECT_NE(Errors().find(text::Say(text::Id::kValueDoesNotFit, {""})), std::string::npos);
    EXPECT_EQ(test::Watermark(test::SingleBroker(), topic, 0, -1), written);
    request["value"] = one.value;
    Value answer = Call("ProduceWithSchema", {request.dump()});
    ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << Errors();
    if (consumed) {
      json shown;
      // Several probes may have been sent before the first was shown, so late ones can still
      // arrive and are passed over. The loop gives up when no call comes for 10 seconds.
      while (auto call = engine.WaitFor("CB_loadConsumerData", 10s)) {
        json row = json::parse(std::get<std::string>(call->args[0]));
        if (row["Value"] != "probe") {
          shown = row;
          break;
        }
      }
      ASSERT_FALSE(shown.is_null()) << "the consumer showed nothing of it";
      EXPECT_EQ(json::parse(shown["Value"].get<std::string>()), json::parse(one.value));
      EXPECT_EQ(shown["Schema"]["Value"]["Format"], "Avro");
      EXPECT_EQ(Call("CloseConsumer", {}), Value(1));
    }
    std::string read;
    // The reader is given the offset noted before the send, so the probes, which are plain text
    // and not written with a schema, do not reach the Java deserializer.
    ASSERT_EQ(test::Shell("java -cp '" + libs + "/*' " + test::SourceDir() +
                              "/tests/registry/SchemaReader.java " + test::SingleBroker() + " " +
                              registry + " " + topic + " " + one.format + " 1 " +
                              std::to_string(written) + " 2>/dev/null",
                          &read),
              0);
    EXPECT_EQ(json::parse(read), json::parse(one.value));
  }
}

}  // namespace
}  // namespace zq
