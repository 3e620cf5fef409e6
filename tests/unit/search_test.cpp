// The searches' parts that need no broker: the conditions, the request's reading and the JSON
// lines of the export.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "modules/filter.hpp"
#include "modules/search.hpp"

namespace zq::modules {
namespace {

using nlohmann::json;

// Partition, offset and timestamp keep the defaults of kafka::Message, so a test that depends on
// them sets them itself.
kafka::Message Message(std::string key, std::string value, std::vector<kafka::Header> headers = {}) {
  kafka::Message m;
  m.key = std::move(key);
  m.value = std::move(value);
  m.headers = std::move(headers);
  return m;
}

TEST(SearchFilter, EveryKindOfCondition) {
  // Key and value mix upper and lower case so the rows can tell matching that ignores case from
  // exact matching, and the header without a value tests matching by name alone.
  const kafka::Message order = Message("Order-8812", R"({"order":8812,"state":"Paid"})",
                                       {{"trace", "abc"}, {"empty", std::nullopt}});
  // may_pass: the quick look at the key and value as librdkafka holds them, which must never
  // turn down a message that passes, and turns down what the key or a pattern rules out.
  struct Case {
    const char* conditions;
    bool passes;
    bool may_pass;
  };
  // Each row where passes is true has may_pass true as well. The reverse need not hold: key:9999
  // fails on the whole message, yet the quick look may let it through, since Passes still decides.
  const Case cases[] = {
      {"", true, true},
      {"8812", true, true},
      {"ORDER\":88", true, true},
      {"9999", false, false},
      {"key:order-88", true, true},
      {"key:ORDER-8812 && paid", true, true},
      {"key:9999", false, true},
      {"key=Order-8812", true, true},
      {"key=order-8812", false, false},  // byte for byte
      {"key=Order-88", false, false},
      {"!refunded", true, true},
      {"!PAID", false, true},
      {"! paid", false, true},  // trimmed like every piece
      {"re:\"order\":\\d{4},", true, true},
      {"re:\"state\":\"paid\"", false, false},
      {"re:(?i)\"state\":\"paid\"", true, true},
      {"re:^\\{", true, true},
      {"header:trace=AB && key=Order-8812 && re:8812 && !cancel", true, true},
      {"header:empty", true, true},
      {"header:missing", false, true},
      {"Key:order && RE:Paid", true, true},  // the prefixes in any case
  };
  // The view is built without the headers, so header:missing can't be ruled out from it and is
  // expected to pass the quick look.
  const kafka::MessageView view{order.partition, order.offset, order.key, order.value};
  for (const auto& c : cases) {
    auto filter = Filter::Make(c.conditions);
    ASSERT_TRUE(filter) << c.conditions << ": " << filter.error();
    EXPECT_EQ(filter->Passes(order), c.passes) << c.conditions;
    EXPECT_EQ(filter->MayPass(view), c.may_pass) << c.conditions;
  }
}

TEST(SearchFilter, NamesTheExactKeyAndRefusesAPatternThatDoesNotCompile) {
  // The exact key is found in the second piece and comes back without the spaces around it.
  EXPECT_EQ(Filter::Make("a && key= k1 ")->ExactKey(), std::optional<std::string>("k1"));
  // key: looks for a part of the key, so it names no single key.
  EXPECT_EQ(Filter::Make("key:k1")->ExactKey(), std::nullopt);
  // An unclosed group, a repeat whose minimum exceeds its maximum, a reversed range and a trailing
  // backslash. The last one follows a good piece, so one bad piece refuses the whole filter.
  for (const char* bad : {"re:(", "re:a{2,1}", "re:[z-a]", "x && re:\\"}) {
    auto filter = Filter::Make(bad);
    EXPECT_FALSE(filter) << bad;
  }
  // RE2 takes linear time: a pattern that backtracking engines take for ever on is quick.
  auto nested = Filter::Make("re:(a+)+$");
  ASSERT_TRUE(nested);
  // The final b keeps every run of a's from reaching the end, so there is no match to find early.
  EXPECT_FALSE(nested->Passes(Message("", std::string(100000, 'a') + "b")));
}

TEST(SearchRequests, AreReadWithTheirDefaults) {
  auto plain = ReadSearchRequest(R"({"connection":"c","topic":"t"})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->start.kind, SearchStart::Kind::kNewest);
  EXPECT_EQ(plain->start.count, 50);
  EXPECT_EQ(plain->end.kind, SearchEnd::Kind::kNewest);
  EXPECT_EQ(plain->limit, 999);
  EXPECT_TRUE(plain->partitions.empty());
  // The partitions keep the order given, 3 before 1, and are kept even with allPartitions set. The
  // unknown member "later" does not make the request fail.
  auto full = ReadSearchRequest(
      R"({"request":"r1","connection":"c","topic":"t","start":{"kind":"time","time":1700000000000},)"
      R"("end":{"kind":"count","value":10},"partitions":[3,1],"allPartitions":true,"limit":100000,)"
      R"("conditions":"key=a","later":"ignored"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->start.kind, SearchStart::Kind::kTime);
  EXPECT_EQ(full->start.time_ms, 1700000000000);
  EXPECT_EQ(full->end.kind, SearchEnd::Kind::kCount);
  EXPECT_EQ(full->end.value, 10);
  EXPECT_EQ(full->partitions, (std::vector<std::int32_t>{3, 1}));
  EXPECT_TRUE(full->all_partitions);
  EXPECT_EQ(full->limit, 100000);
  // Wrong types, out-of-range numbers and cut-off JSON must all come back as a failed result; an
  // exception escaping the reader would fail the test too.
  for (const char* bad : {R"([])", R"({"limit":"10"})", R"({"limit":0})", R"({"start":{"kind":1}})",
                          R"({"end":{"kind":"count","value":0}})", R"({"partitions":["0"]})",
                          R"({"start":{"kind":"newest","count":-1}})", "{"}) {
    EXPECT_FALSE(ReadSearchRequest(bad)) << bad;
  }
}

TEST(SearchExport, JsonLinesKeepEveryByte) {
  // Neither byte string is valid UTF-8: ff can't occur in it, and c3 needs a continuation byte,
  // which 28 is not. The explicit length 2 takes both bytes as they are.
  kafka::Message m = Message(std::string("k\xff", 2), "value ✓",
                             {{"h", "v"}, {"n", std::nullopt}, {"b", std::string("\xc3\x28", 2)}});
  m.partition = 7;
  m.offset = 1200000;
  m.timestamp_ms = 1700000000123;
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards zone only tells
  // whether TZ was set.
  std::string saved = zone ? zone : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // The line must be made while the changed zone is in force, as its timestamp is written in local
  // time.
  json line = json::parse(SearchJsonLine(m));
  EXPECT_EQ(IsoTimestamp(0), "1970-01-01T08:00:00.000+08:00");
  // An unset TZ is removed again rather than set to "", which would mean UTC instead of the
  // system's zone.
  if (zone) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  // 1700000000 seconds is 22:13:20 UTC on 14 November, so eight hours ahead falls on the 15th.
  // Bytes 6b ff become a/8= in base64, with the encoding named beside them; valid text carries no
  // such member. Comparing parsed JSON leaves member order and spacing out of it.
  EXPECT_EQ(line, json::parse(R"({"partition":7,"offset":1200000,
      "timestamp":"2023-11-15T06:13:20.123+08:00","timestampMs":1700000000123,
      "key":"a/8=","keyEncoding":"base64",
      "headers":[{"name":"h","value":"v"},{"name":"n","value":null},
                 {"name":"b","value":"wyg=","valueEncoding":"base64"}],
      "value":"value ✓"})"));
  kafka::Message bare = Message("", "");
  EXPECT_EQ(json::parse(SearchJsonLine(bare))["timestamp"], nullptr);
  std::vector<kafka::Message> two = {Message("a", "one"), Message("b", "two\nlines")};
  // Values are written raw, so the line break inside the second one makes three lines out of two
  // messages.
  EXPECT_EQ(ExportText(two, ExportFormat::kValues), "one\ntwo\nlines\n");
  // JSON escapes that same line break, which leaves one line for each message.
  EXPECT_EQ(std::ranges::count(ExportText(two, ExportFormat::kJsonLines), '\n'), 2);
}

}  // namespace
}  // namespace zq::modules
