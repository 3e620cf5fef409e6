// Message headers: the viewer's header conditions, the row form that carries headers, and the
// test producer's headers field.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modules/messages.hpp"
#include "modules/test_tools.hpp"
#include "modules/viewer.hpp"

namespace zq::modules {
namespace {

using kafka::Header;
using Headers = std::vector<Header>;

TEST(ViewerHeaderFilter, Table) {
  const Headers headers = {
      {"Type", "Order-Created"}, {"trace", "abc"}, {"trace", "XYZ"}, {"nullable", std::nullopt},
      {"empty", ""},             {"a=b", "v"},     {"back\\slash", "w"},
      {"bin", std::string("\xff\0X", 3)},
  };
  struct Case {
    const char* conditions;
    const char* value;
    Headers headers;
    bool passes;
  };
  const Case cases[] = {
      {"header:type", "", headers, true},            // the whole name, without regard to case
      {"header:typ", "", headers, false},
      {"header:ype", "", headers, false},
      {"header:type=order", "", headers, true},      // a part of the value, without regard to case
      {"header:type=ORDER-created", "", headers, true},
      {"header:type=deleted", "", headers, false},
      {"header:trace=abc", "", headers, true},       // every header of a repeated name counts
      {"header:trace=xyz", "", headers, true},
      {"header:trace=abc && header:trace=xyz", "", headers, true},
      {"header:trace=q", "", headers, false},
      {"header:nullable", "", headers, true},        // a null value still names a header
      {"header:nullable=", "", headers, false},      // null is not empty
      {"header:nullable=x", "", headers, false},
      {"header:empty=", "", headers, true},
      {"header:empty", "", headers, true},
      {"header:type=", "", headers, false},
      {"header:empty=x", "", headers, false},
      {"header:a\\=b=v", "", headers, true},         // an escaped "=" belongs to the name
      {"header:a=b=v", "", headers, false},          // the first "=" ends the name
      {"header:back\\\\slash=w", "", headers, true},
      {"header:bin=x", "", headers, true},           // bytes that are no UTF-8 stay
      {"header:", "", headers, false},               // an empty name is never met
      {"header:=x", "", headers, false},
      {"header: && header:type", "", headers, false},
      {"  HEADER: Type = order  ", "", headers, true},
      {"header:missing", "", headers, false},
      {"header:type && created", "xCREATEDx", headers, true},
      {"header:type && created", "nothing", headers, false},
      {"header:missing && created", "created", headers, false},
      {"type", "", headers, false},                  // a plain condition is about the value only
      {"order", "{}", headers, false},
      {"header:type", "header:type", {}, false},     // a message without headers
      {"", "anything", {}, true},
      {"", "anything", headers, true},
      {"abc&&", "abc", headers, false},              // an empty piece is still never met
      {"headers:type", "the headers:type", headers, true},  // not the prefix: a plain condition
      {"x header:type", "x header:type", headers, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Conditions(c.conditions).Passes(c.value, c.headers), c.passes)
        << "'" << c.conditions << "' on '" << c.value << "' with " << c.headers.size()
        << " headers";
  }
}

// The consumer reads headers only of the values the quick look lets through: it must never turn
// down a value that passes, and it decides a value of ASCII bytes exactly.
TEST(ViewerFilter, QuickLookNeverTurnsDownAPassingValue) {
  struct Case {
    const char* conditions;
    std::string_view value;
  };
  const Case cases[] = {
      {"abc", "xxABCxx"},        {"abc", "xxabxx"},          {"a && b", "AB"},
      {"a && b", "A"},           {"abc&&", "abc"},           {"", "anything"},
      {"0000999999", "0000999999vvv"}, {"0000999999", "0000999998vvv"},
      {"ÄBC", "xxäbcxx"},        {"äbc", "XXABC"},           {"σ", "ΣΟΦΙΑ"},
      {"k", "\u212A"},          {"i", "İ"},                 {"b", "\xff\xfe" "B"},
      {"Z", std::string_view("a\0z", 3)},
      // Found by skipping ahead: at either edge, after a near miss, with the capitals skipping
      // as their lower case does, and never past the value's end.
      {"abc", "ABCxxxx"},        {"abc", "xxxxaBc"},         {"aab", "aaab"},
      {"aab", "aaAaB"},          {"abcd", "abc"},            {"xyzxyz", "xyzxyXyzxyz"},
      {"needle", "a haystack without it, NEEDL"}, {"b", "B"},
  };
  int ascii = 0;
  for (const auto& c : cases) {
    Conditions conditions(c.conditions);
    std::string_view value = c.value;  // NULs included
    bool passes = conditions.Passes(value);
    bool may = conditions.MayPass(value);
    EXPECT_TRUE(may || !passes) << "'" << c.conditions << "' on '" << value << "'";
    if (std::ranges::all_of(value, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
      ++ascii;
      EXPECT_EQ(may, passes) << "'" << c.conditions << "' on '" << value << "'";
    }
  }
  EXPECT_GE(ascii, 16);
}

TEST(MessageRecord, HeadersComeLastInOrderWithNullApartFromEmpty) {
  kafka::Message message;
  message.partition = 1;
  message.offset = 5;
  message.value = "v";
  message.headers = {{"a", "1"}, {"a", std::nullopt}, {"e", ""}, {"<b>", "x\xff"}};
  KafkaMsg row = ToKafkaMsg(message);
  const std::string common =
      "{\"Offset\":5,\"Partition\":1,\"Timestamp\":\"\",\"Key\":\"\",\"Value\":\"v\"";
  auto dump = [](const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  EXPECT_EQ(dump(ToJson(row)),
            common + ",\"Headers\":[{\"Name\":\"a\",\"Value\":\"1\"},{\"Name\":\"a\",\"Value\":null},"
                     "{\"Name\":\"e\",\"Value\":\"\"},{\"Name\":\"<b>\",\"Value\":\"x\xef\xbf\xbd\"}]}");
  // The test consumer's rows keep their form.
  EXPECT_EQ(dump(ToConsumerJson(row)),
            "{\"Key\":\"\",\"Offset\":5,\"Partition\":1,\"Timestamp\":\"\",\"Value\":\"v\"}");
  // Taking the message over gives the same row.
  KafkaMsg taken = ToKafkaMsg(std::move(message));
  EXPECT_EQ(dump(ToJson(taken)), dump(ToJson(row)));
  EXPECT_EQ(taken.Headers, row.Headers);
}

TEST(ProducerHeaderLines, Table) {
  using Parsed = std::variant<Headers, std::string>;  // the headers, or the error text
  struct Case {
    std::string text;
    Parsed expected;
  };
  const Case cases[] = {
      {"", Headers{}},
      {"\n\n  \n", Headers{}},
      {"a=1", Headers{{"a", "1"}}},
      {"a=1\nb=2\na=3", Headers{{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a=", Headers{{"a", ""}}},
      {"a=x=y", Headers{{"a", "x=y"}}},
      {"a\\=b=c", Headers{{"a=b", "c"}}},
      {"a\\\\=c", Headers{{"a\\", "c"}}},
      {"a\\b=c\\=", Headers{{"ab", "c\\="}}},  // escapes belong to the name only
      {"a=1\r\nb=2\r\n", Headers{{"a", "1"}, {"b", "2"}}},
      {"\na=1\n\n", Headers{{"a", "1"}}},
      {" a = b ", Headers{{" a ", " b "}}},
      {"<i>=&amp;<b>", Headers{{"<i>", "&amp;<b>"}}},
      {"名字=值", Headers{{"名字", "值"}}},
      {"novalue", std::string("消息头第1行格式不对：缺少“=”，每行应为 名称=值")},
      {"a=1\n\nbad", std::string("消息头第3行格式不对：缺少“=”，每行应为 名称=值")},
      {"a\\=b", std::string("消息头第1行格式不对：缺少“=”，每行应为 名称=值")},
      {"=v", std::string("消息头第1行格式不对：“=”前的名称为空，每行应为 名称=值")},
      {"a=1\r\n=x", std::string("消息头第2行格式不对：“=”前的名称为空，每行应为 名称=值")},
  };
  for (const auto& c : cases) {
    auto parsed = ParseHeaderLines(c.text);
    Parsed got = parsed ? Parsed(*parsed) : Parsed(parsed.error());
    EXPECT_EQ(got, c.expected) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace zq::modules
