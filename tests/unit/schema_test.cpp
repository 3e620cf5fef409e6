// The schema codecs, the registry client and the decode step, without a network: the registry's
// answers come from a table of paths (and, for the client's libcurl side, from a socket of the
// test's own).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "modules/schema_codecs.hpp"
#include "modules/schema_json.hpp"
#include "modules/schema_decode.hpp"
#include "modules/schema_registry.hpp"
#include "utils/texts.hpp"

namespace zq::modules {
namespace {

using nlohmann::json;

// One record with the Avro primitives, the complex types and several logical types. shape is a
// union of two records, so its value needs a branch name or a match by fields; again names Color,
// defined earlier in the same record, without its namespace t; dflt alone has a default and may be
// left out.
const char* kEverything = R"({"type":"record","name":"E","namespace":"t","fields":[
  {"name":"n","type":"null"},{"name":"b","type":"boolean"},{"name":"i","type":"int"},
  {"name":"l","type":"long"},{"name":"f","type":"float"},{"name":"d","type":"double"},
  {"name":"by","type":"bytes"},{"name":"s","type":"string"},
  {"name":"e","type":{"type":"enum","name":"Color","symbols":["RED","GREEN"]}},
  {"name":"a","type":{"type":"array","items":"int"}},
  {"name":"m","type":{"type":"map","values":"string"}},
  {"name":"fx","type":{"type":"fixed","name":"Four","size":4}},
  {"name":"opt","type":["null","string"]},
  {"name":"shape","type":[{"type":"record","name":"Circle","fields":[{"name":"r","type":"double"}]},
                          {"type":"record","name":"Square","fields":[{"name":"side","type":"double"}]}]},
  {"name":"dec","type":{"type":"bytes","logicalType":"decimal","precision":10,"scale":2}},
  {"name":"day","type":{"type":"int","logicalType":"date"}},
  {"name":"at","type":{"type":"long","logicalType":"timestamp-millis"}},
  {"name":"atu","type":{"type":"long","logicalType":"timestamp-micros"}},
  {"name":"tm","type":{"type":"int","logicalType":"time-millis"}},
  {"name":"again","type":"Color"},
  {"name":"dflt","type":"string","default":"x"}]})";

TEST(AvroCodecTest, ValuesComeBackAsTheyWereWritten) {
  auto codec = MakeAvroCodec(kEverything, {});
  ASSERT_TRUE(codec) << codec.error();
  struct Case {
    const char* given;
    const char* shown;  // empty: as given
  };
  // The first row reads back as given; its l is 2^53 + 1, which a detour through double would
  // change. In the second the plain numbers come back in their logical form: day 0 is 1970-01-01,
  // and atu -1 is one microsecond before the epoch. {"side":2.5} fits only Square, so the branch
  // t.Square is added.
  const Case cases[] = {
      {R"({"n":null,"b":true,"i":-7,"l":9007199254740993,"f":1.5,"d":-0.25,"by":"AAEC/w==","s":"中文 \"q\"\n",
          "e":"GREEN","a":[1,2,3],"m":{"k":"v"},"fx":"3q2+7w==","opt":null,"shape":{"t.Circle":{"r":1.0}},
          "dec":"12.34","day":"2024-01-02","at":"2024-01-02T03:04:05.678Z","atu":"1969-12-31T23:59:59.999999Z",
          "tm":"13:14:15.016","again":"RED","dflt":"y"})", ""},
      // Plain values for the logical types, a union's value without its branch, a default.
      {R"({"n":null,"b":false,"i":2147483647,"l":-9223372036854775808,"f":0,"d":1e300,"by":"","s":"",
          "e":"RED","a":[],"m":{},"fx":"AAAAAA==","opt":"x","shape":{"side":2.5},
          "dec":"-0.05","day":0,"at":0,"atu":-1,"tm":0,"again":"GREEN"})",
       R"({"n":null,"b":false,"i":2147483647,"l":-9223372036854775808,"f":0.0,"d":1e300,"by":"","s":"",
          "e":"RED","a":[],"m":{},"fx":"AAAAAA==","opt":"x","shape":{"t.Square":{"side":2.5}},
          "dec":"-0.05","day":"1970-01-01","at":"1970-01-01T00:00:00.000Z","atu":"1969-12-31T23:59:59.999999Z",
          "tm":"00:00:00.000","again":"GREEN","dflt":"x"})"},
  };
  for (const auto& c : cases) {
    auto payload = (*codec)->FromJson(c.given);
    ASSERT_TRUE(payload) << payload.error();
    auto shown = (*codec)->ToJson(*payload);
    ASSERT_TRUE(shown) << shown.error();
    // Both texts are parsed before comparing, so spacing and member order do not count.
    EXPECT_EQ(json::parse(*shown), json::parse(*c.shown ? c.shown : c.given)) << *shown;
  }
}

// A refusal inside a field names the path to it, with nested fields joined by dots as in inner.e.
// 4294967296 is 2^32, past an Avro int's 32 bits, and "1.234" has three decimals where the scale
// allows two.
TEST(AvroCodecTest, ValuesThatDoNotFitAreRefusedWithWhere) {
  auto codec = MakeAvroCodec(
      R"({"type":"record","name":"R","fields":[{"name":"a","type":"int"},
          {"name":"inner","type":{"type":"record","name":"In","fields":[{"name":"e","type":{"type":"enum","name":"En","symbols":["A"]}}]}},
          {"name":"dec","type":{"type":"bytes","logicalType":"decimal","precision":4,"scale":2}}]})",
      {});
  ASSERT_TRUE(codec) << codec.error();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":"1","inner":{"e":"A"},"dec":"1"})", "a: an int expected"},
      {R"({"a":4294967296,"inner":{"e":"A"},"dec":"1"})", "a: an int expected"},
      {R"({"a":1,"inner":{"e":"B"},"dec":"1"})", "inner.e: one of the symbols"},
      {R"({"a":1,"inner":{},"dec":"1"})", "inner.e: missing"},
      {R"({"a":1,"inner":{"e":"A"},"dec":"1.234"})", "more than 2 decimals"},
      {R"({"a":1,"inner":{"e":"A"},"dec":"1","extra":0})", "\"extra\" is no field of R"},
      {R"([1])", "an object expected"},
      {R"({"a":)", "not JSON"},
  };
  for (const auto& [given, reason] : cases) {
    auto payload = (*codec)->FromJson(given);
    ASSERT_FALSE(payload) << given;
    EXPECT_NE(payload.error().find(reason), std::string::npos) << payload.error();
  }
}

// Payloads whose lengths, counts or nesting do not match their bytes must come back as an error
// with its own reason. Ints and lengths are zigzag varints, so \x02 is 1 and \x06 is 3.
TEST(AvroCodecTest, HostilePayloadsEndInAnErrorNotACrash) {
  auto list = MakeAvroCodec(
      R"({"type":"record","name":"N","fields":[{"name":"v","type":"int"},{"name":"next","type":["null","N"]}]})", {});
  ASSERT_TRUE(list) << list.error();
  auto arrays = MakeAvroCodec(R"({"type":"array","items":"string"})", {});
  ASSERT_TRUE(arrays);
  std::string deep;  // a list 10 MB long: each node is its value and the branch "N"
  for (int i = 0; i < 5'000'000; ++i) deep += std::string("\x02\x02", 2);
  // In the list cases the first \x02 is v = 1 and the next byte picks the union branch: \x02
  // another node, \x00 null, \x06 the branch 3 that does not exist. The five bytes
  // \xfe\xff\xff\xff\x0f decode to a block of 2,147,483,647 items with nothing behind them, and
  // \x7e claims a string of 63 bytes. The raw pointers rely on list and arrays outliving the
  // table.
  const std::tuple<const SchemaCodec*, std::string, const char*> cases[] = {
      {list->get(), std::string("\x02\x02", 2), "ends"},                   // cut short
      {list->get(), std::string("\x02\x00\x07", 3), "1 bytes left over"},  // longer than the value
      {list->get(), std::string("\x02\x06", 2), "union branch 3 out of range"},
      {list->get(), deep, "deeper than"},
      {list->get(), std::string(12, '\xff'), "longer than 10 bytes"},
      {arrays->get(), std::string("\xfe\xff\xff\xff\x0f", 5), "items in 0 bytes"},  // a huge block
      {arrays->get(), std::string("\x02\x7e", 2), "too soon"},  // a string longer than what is left
  };
  for (const auto& [codec, payload, reason] : cases) {
    auto shown = codec->ToJson(payload);
    ASSERT_FALSE(shown) << *shown;
    EXPECT_NE(shown.error().find(reason), std::string::npos) << shown.error();
  }
}

TEST(AvroCodecTest, SchemasAreCheckedAndReferencesResolved) {
  // References come as a map from full name to schema text, and one entry serves both uses of
  // shared.Money.
  const std::map<std::string, std::string> money = {
      {"shared.Money", R"({"type":"record","name":"Money","namespace":"shared","fields":[{"name":"cents","type":"long"}]})"}};
  auto payment = MakeAvroCodec(
      R"({"type":"record","name":"Payment","fields":[{"name":"a","type":"shared.Money"},{"name":"b","type":"shared.Money"}]})",
      money);
  ASSERT_TRUE(payment) << payment.error();
  auto bytes = (*payment)->FromJson(R"({"a":{"cents":5},"b":{"cents":-1}})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*(*payment)->ToJson(*bytes), R"({"a":{"cents":5},"b":{"cents":-1}})");

  const std::pair<const char*, const char*> refused[] = {
      {"{", "not JSON"},
      {R"({"type":"record","name":"R","fields":[{"name":"a","type":"Nowhere"}]})", "unknown type \"Nowhere\""},
      {R"({"type":"enum","name":"E"})", "enum without symbols"},
      {R"({"type":"record","name":"R"})", "record without fields"},
      {R"({"type":"fixed","name":"F","size":-1})", "fixed without a size"},
  };
  for (const auto& [schema, reason] : refused) {
    auto codec = MakeAvroCodec(schema, {});
    ASSERT_FALSE(codec) << schema;
    EXPECT_NE(codec.error().find(reason), std::string::npos) << codec.error();
  }
}

// Event has to stay the second top-level message and Item its first nested one, as the index paths
// [1] and [1,0] in the tests depend on that order. The text of First is also searched for and cut
// out by its length, so an edit there must be matched in the test.
const char* kProto = R"(syntax = "proto3";
package t;
import "google/protobuf/timestamp.proto";
import "common.proto";
message First { string a = 1; }
message Event {
  message Item { string name = 1; repeated int32 n = 2; }
  int64 big = 1;
  map<string, int32> counts = 2;
  google.protobuf.Timestamp at = 3;
  common.Money price = 4;
  oneof choice { string text = 5; int32 number = 6; }
  Item item = 7;
  Event child = 8;
})";
// Keyed by the path the import names. Google's timestamp.proto is not listed, so the codec must
// know that one by itself.
const std::map<std::string, std::string> kCommon = {
    {"common.proto", "syntax = \"proto3\";\npackage common;\nmessage Money { int64 cents = 1; string currency = 2; }"}};

// A payload begins with the path of its message: a count and that many indexes as zigzag varints,
// with a single zero byte short for [0]. FromJson writes the first message, so Event needs a codec
// of its own to be written.
TEST(ProtobufCodecTest, TheIndexPathChoosesTheMessage) {
  auto codec = MakeProtobufCodec(kProto, kCommon);
  ASSERT_TRUE(codec) << codec.error();
  // Written as the first message ([0], a single zero byte) and read back with other paths.
  auto first = (*codec)->FromJson(R"({"a":"x"})");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(json::parse(*(*codec)->ToJson(*first)), json::parse(R"({"a":"x"})"));

  // Event is [1]: count 1 (zigzag 2), index 1 (zigzag 2); Event.Item is [1,0].
  const char* event = R"({"big":"-9223372036854775808","counts":{"k":3},"at":"2024-01-02T03:04:05Z",
                          "price":{"cents":"5","currency":"EUR"},"number":0,"item":{"name":"i","n":[1,2]},
                          "child":{"text":"deep"}})";
  // Cutting the 31 characters of "message First { string a = 1; }" makes Event the first message
  // of this schema, the one FromJson writes.
  auto event_codec = MakeProtobufCodec(std::string(kProto).replace(std::string(kProto).find("message First"), 31, ""), kCommon);
  ASSERT_TRUE(event_codec) << event_codec.error();
  auto body = (*event_codec)->FromJson(event);
  ASSERT_TRUE(body) << body.error();
  // Drops the zero byte written for [0] and puts count 1, index 1 in its place, so the full schema
  // reads the same body as Event.
  auto shown = (*codec)->ToJson(std::string("\x02\x02", 2) + body->substr(1));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(json::parse(*shown), json::parse(event));
  // \x04 is count 2, \x02 index 1 and \x00 index 0; behind them \x0a is field 1 with a length,
  // here the one byte i.
  auto item = (*codec)->ToJson(std::string("\x04\x02\x00", 3) + "\x0a\x01i");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(json::parse(*item), json::parse(R"({"name":"i"})"));
}

// Every kind of field read into protobuf's own JSON mapping: each value written by protobuf's JSON
// parser, read back by the codec, is the same JSON.
TEST(ProtobufCodecTest, EveryKindOfFieldReadsAsProtobufsJsonMapping) {
  const char* schema = R"(syntax = "proto3";
package k;
import "google/protobuf/duration.proto";
import "google/protobuf/struct.proto";
import "google/protobuf/wrappers.proto";
enum Colour { RED = 0; GREEN = 1; }
message All {
  double d = 1; float f = 2; int32 i32 = 3; uint32 u32 = 4; int64 i64 = 5; uint64 u64 = 6;
  sint64 s64 = 7; fixed32 x32 = 8; sfixed64 sx64 = 9; bool b = 10; string s = 11; bytes raw = 12;
  Colour colour = 13; repeated Colour colours = 14; repeated string names = 15;
  repeated double ds = 16; map<int32, string> by_number = 17; map<bool, All> by_flag = 18;
  optional int32 zero = 19; google.protobuf.Duration took = 20; google.protobuf.Struct extra = 21;
  google.protobuf.Int64Value wrapped = 22; repeated All children = 23;
})";
  auto codec = MakeProtobufCodec(schema, {});
  ASSERT_TRUE(codec) << codec.error();
  // 64-bit integers are strings in protobuf's JSON mapping, NaN and the infinities too. An enum
  // number without a name stays a number, as the 7 in colours, and zero and wrapped keep their 0
  // because their presence is tracked; a plain field at its default would be left out.
  const char* values[] = {
      R"({})",
      R"({"d":0.1,"f":1.5,"i32":-2147483648,"u32":4294967295,"i64":"-9223372036854775808",
          "u64":"18446744073709551615","s64":"-1","x32":7,"sx64":"-8","b":true})",
      R"({"d":"NaN","f":"-Infinity","ds":["Infinity",-0.5,1e+300]})",
      R"({"s":"quote \" backslash \\ tab \t nl \n bell \u0007 \u4e2d\u6587","raw":"AAEC/w=="})",
      R"({"colour":"GREEN","colours":["RED","GREEN",7]})",
      R"({"names":["a","",""],"by_number":{"-1":"minus","2":""},"by_flag":{"true":{"b":true},"false":{}}})",
      R"({"zero":0,"took":"1.500s","extra":{"a":[1,"x",null,{"b":false}]},"wrapped":"0"})",
      R"({"children":[{"children":[{"s":"deep"}]},{}]})",
  };
  // Each value is read twice, the second time with field 1000 in front: \xC0\x3E is the tag 8000,
  // that is 1000 * 8 plus wire type 0, and \x01 its value. The zero byte written by FromJson is
  // cut off first, since the new prefix brings its own.
  for (const char* value : values) {
    SCOPED_TRACE(value);
    auto bytes = (*codec)->FromJson(value);
    ASSERT_TRUE(bytes) << bytes.error();
    auto shown = (*codec)->ToJson(*bytes);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(json::parse(*shown), json::parse(value)) << *shown;
    // The same after an unknown field 1000 put first, out of protobuf's order, which the codec
    // reads through the library's parser instead: both ways show the same.
    auto reordered = (*codec)->ToJson(std::string("\0\xC0\x3E\x01", 4) + bytes->substr(1));
    ASSERT_TRUE(reordered) << reordered.error();
    EXPECT_EQ(json::parse(*reordered), json::parse(value)) << *reordered;
  }
  // Payloads no protobuf writer makes, read as protobuf's parser reads them.
  const std::pair<std::string, const char*> unusual[] = {
      {std::string("\0\x18\x01\x18\x02", 5), R"({"i32":2})"},             // a singular field twice: the last
      {std::string("\0\x18\x00", 3), R"({})"},                               // a zero written out
      {std::string("\0\x18\x00\x50\x01", 5), R"({"b":true})"},                  // ... before a field
      {std::string("\0\x18\x07\x50\x00", 5), R"({"i32":7})"},                   // ... after one
      {std::string("\0\x82\x01\x00", 4), R"({})"},                          // an empty packed block
      {std::string("\0\x68\x05", 3), R"({"colour":5})"},                     // an enum number without a name
      {std::string("\0\xba\x01\x02\x50\x01\x18\x03\xba\x01\x02\x18\x07", 13),  // items given apart
       R"({"i32":3,"children":[{"b":true},{"i32":7}]})"},
  };
  // A tag is the field number times 8 plus the wire type: \x18 is i32, \x50 is b, \x68 is colour,
  // \x82\x01 is 130 and so ds, \xba\x01 is 186 and so children. The two children with an i32
  // between them are gathered in one array.
  for (const auto& [payload, expected] : unusual) {
    SCOPED_TRACE(expected);
    auto shown = (*codec)->ToJson(payload);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(json::parse(*shown), json::parse(expected)) << *shown;
  }
}

TEST(ProtobufCodecTest, FaultsAreErrors) {
  auto codec = MakeProtobufCodec(kProto, kCommon);
  ASSERT_TRUE(codec) << codec.error();
  // \x02\x08 is count 1, index 4, and the schema has two messages. In \x04\x02\x04 the path [1,2]
  // asks for a third nested message in Event. The last row claims 127 bytes that are not there;
  // its empty reason is found in whatever error comes.
  const std::pair<std::string, const char*> payloads[] = {
      {std::string("\x02\x08", 2), "[4] points to no message"},
      {std::string("\x04\x02\x04", 3), "[1,2] points to no message"},
      {std::string("\x02", 1), "ends inside its message indexes"},
      {std::string("\x00\x0a\x7f", 3), ""},  // a field longer than the payload
  };
  for (const auto& [payload, reason] : payloads) {
    auto shown = (*codec)->ToJson(payload);
    ASSERT_FALSE(shown) << *shown;
    EXPECT_NE(shown.error().find(reason), std::string::npos) << shown.error();
  }
  // A message nested 1,000 deep: protobuf's own bound on recursion refuses it.
  std::string nested = "\x0a\x01x";
  // Wraps the message from the inside out as field 8 of Event: \x42 is 8 * 8 + 2, the tag of child
  // with a length behind it.
  for (int i = 0; i < 1000; ++i) {
    std::string length;
    // Writes the length as a varint, low seven bits first, with the high bit set while more
    // follow: 300 gives \xac\x02.
    for (auto n = nested.size(); ; n >>= 7) {
      length += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
      if (n <= 0x7F) break;
    }
    nested = "\x42" + length + nested;
  }
  EXPECT_FALSE((*codec)->ToJson(std::string("\x02\x02", 2) + nested));

  // A schema that cannot be built is refused when the codec is made, with the line or the name at
  // fault. No imports are given, so missing.proto cannot be found.
  const std::pair<std::string, const char*> schemas[] = {
      {"syntax = \"proto3\"; message {", "1:"},
      {"syntax = \"proto3\"; import \"missing.proto\"; message A {}", "missing.proto"},
      {"syntax = \"proto3\"; message A { Unknown u = 1; }", "Unknown"},
  };
  for (const auto& [schema, reason] : schemas) {
    auto made = MakeProtobufCodec(schema, {});
    ASSERT_FALSE(made) << schema;
    EXPECT_NE(made.error().find(reason), std::string::npos) << made.error();
  }
}

// Reading and writing differ here: ToJson hands the payload back with its own spacing and refuses
// text that is no JSON, while FromJson also checks the value against the schema. The map supplies
// address.json, which $ref names.
TEST(JsonSchemaCodecTest, PayloadsShownAsTheyCameAndValuesChecked) {
  auto codec = MakeJsonSchemaCodec(
      R"({"type":"object","required":["id"],"additionalProperties":false,
          "properties":{"id":{"type":"integer","minimum":1},"to":{"$ref":"address.json"},
                        "tags":{"type":"array","items":{"type":"string"}}}})",
      {{"address.json", R"({"type":"object","properties":{"zip":{"type":"string","maxLength":5}}})"}});
  ASSERT_TRUE(codec) << codec.error();
  EXPECT_EQ(*(*codec)->ToJson(R"({"id": 1})"), R"({"id": 1})");
  EXPECT_FALSE((*codec)->ToJson("{\"id\":"));
  EXPECT_TRUE((*codec)->FromJson(R"({"id":2,"to":{"zip":"12345"},"tags":["a"]})"));
  const std::pair<const char*, const char*> refused[] = {
      {R"({"to":{}})", "id: missing"},
      {R"({"id":0})", "less than 1"},
      {R"({"id":1.5})", "\"integer\" expected"},
      {R"({"id":1,"to":{"zip":"123456"}})", "to.zip: longer than 5"},
      {R"({"id":1,"tags":[1]})", "tags[0]"},
      {R"({"id":1,"x":1})", "x: not allowed here"},
  };

  for (const auto& [value, reason] : refused) {
    auto made = (*codec)->FromJson(value);
    ASSERT_FALSE(made) << value;
    EXPECT_NE(made.error().find(reason), std::string::npos) << made.error();
  }
}

// A value to write that nests far below where its schema looks (the test producer's field takes
// anything) is refused with a reason by every codec, never followed down the stack.
TEST(SchemaCodecsTest, AValueNestedDeepToWriteIsRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The schemas meet the deep value in different ways: true accepts anything, an array without
  // items says nothing of its content, and a protobuf Value may hold further lists, so none of
  // these finds a wrong type on the way down. In Avro the second bracket already stands where a
  // long belongs.
  const std::tuple<const char*, Result<std::shared_ptr<const SchemaCodec>>, std::string> codecs[] = {
      {"JSON Schema, any value", MakeJsonSchemaCodec("true", {}), deep},
      {"JSON Schema, an object", MakeJsonSchemaCodec(R"({"properties":{"tags":{"type":"array"}}})", {}),
       R"({"tags":)" + deep + "}"},
      {"Avro", MakeAvroCodec(R"({"type":"record","name":"R","fields":[{"name":"a","type":{"type":"array","items":"long"}}]})", {}),
       R"({"a":)" + deep + "}"},
      {"Protobuf", MakeProtobufCodec(R"(syntax = "proto3"; import "google/protobuf/struct.proto";
                                        message M { google.protobuf.Value v = 1; })", {}),
       R"({"v":)" + deep + "}"},
  };
  for (const auto& [name, codec, value] : codecs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(codec) << codec.error();
    auto made = (*codec)->FromJson(value);
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().empty());
  }
}

RegistrySettings Settings(const std::string& url) {
  RegistrySettings settings;
  settings.url = url;
  return settings;
}

// A registry made of a table of answers, counting what was asked.
struct FakeRegistry {
  std::map<std::string, HttpAnswer> answers;
  std::vector<std::string> asked;
  bool down = false;

  // The returned call holds a pointer to this object, so the FakeRegistry has to outlive the
  // SchemaRegistry using it and must not be moved after Call. The request is noted before down is
  // looked at, so failed requests count as well.
  HttpCall Call() {
    return [this](std::string_view, const std::string& url, const std::string&) -> Result<HttpAnswer> {
      asked.push_back(url);
      if (down) return Fail("Connection refused");
      auto path = url.substr(url.find("/", 8));
      if (auto it = answers.find(path); it != answers.end()) return it->second;
      return HttpAnswer{404, "application/json", R"({"error_code":40403,"message":"Schema not found"})"};
    };
  }
};

const char* kPersonAvro = R"({"type":"record","name":"P","fields":[{"name":"name","type":"string"},{"name":"m","type":"s.Money"}]})";
const char* kMoneyAvro = R"({"type":"record","name":"Money","namespace":"s","fields":[{"name":"cents","type":"long"}]})";

// Id 7 can be decoded and points to s.Money in version 2 of the subject money. The other ids fail
// in their own ways: 9 answers 200 with a web page, 10 holds a schema that does not parse, 11
// refuses the sign-in. The table is filled and returned before Call is used, so the call's pointer
// is to the caller's object.
FakeRegistry PersonRegistry() {
  FakeRegistry fake;
  fake.answers["/schemas/ids/7"] = {200, "application/json",
      json{{"schema", kPersonAvro}, {"references", {{{"name", "s.Money"}, {"subject", "money"}, {"version", 2}}}}}.dump()};
  fake.answers["/subjects/money/versions/2"] = {200, "application/json",
      json{{"subject", "money"}, {"version", 2}, {"id", 3}, {"schema", kMoneyAvro}}.dump()};
  fake.answers["/schemas/ids/7/versions"] = {200, "application/json", R"([{"subject":"people-value","version":4}])"};
  fake.answers["/subjects/people-value/versions/latest"] = {200, "application/json",
      json{{"subject", "people-value"}, {"version", 4}, {"id", 7}, {"schema", kPersonAvro},
           {"references", {{{"name", "s.Money"}, {"subject", "money"}, {"version", 2}}}}}.dump()};
  fake.answers["/schemas/ids/9"] = {200, "text/html", "<html><body>Bad gateway</body></html>"};
  fake.answers["/schemas/ids/10"] = {200, "application/json", json{{"schema", "{ not avro"}}.dump()};
  fake.answers["/schemas/ids/11"] = {401, "application/json", R"({"message":"Unauthorized"})"};
  return fake;
}

TEST(SchemaDecoderTest, ValuesAreDecodedWithTheirSchemaFetchedOnce) {
  text::Use(text::Language::kChinese);
  auto fake = PersonRegistry();
  // The slash at the end of the address must not be doubled when paths are joined on, or the table
  // would not hold the path asked for and the request would end in 404.
  auto registry = std::make_shared<SchemaRegistry>(Settings("http://r:1/"), fake.Call());
  SchemaDecoder decoder(registry);
  auto value = decoder.Encode("people-value", R"({"name":"ann","m":{"cents":12}})");
  ASSERT_TRUE(value) << value.error();
  // The frame before the Avro bytes is a zero byte and the schema id in four bytes, highest first;
  // the explicit 5 keeps the zeros from ending the literal.
  EXPECT_EQ(value->substr(0, 5), std::string("\0\0\0\0\x07", 5));
  // Encode has made requests of its own, so the count starts after it.
  int before = static_cast<int>(fake.asked.size());
  for (int i = 0; i < 3; ++i) {
    kafka::Message message;
    message.key = "plain";
    message.value = *value;
    // Rewrites tells beforehand whether Decode would change the message; Decode then replaces the
    // value in place and puts its note in schema. The key has no frame, so it stays and gets no
    // entry in the note.
    ASSERT_TRUE(decoder.Rewrites(message.key, message.value));
    decoder.Decode(message);
    EXPECT_EQ(message.value, R"({"name":"ann","m":{"cents":12}})");
    EXPECT_EQ(message.key, "plain");
    EXPECT_EQ(json::parse(message.schema),
              json::parse(R"({"Value":{"Id":7,"Format":"Avro","Subject":"people-value","Version":4}})"));
  }
  // The schema, its reference and its subject: three requests for three messages.
  EXPECT_EQ(static_cast<int>(fake.asked.size()) - before, 3);
  // Neither value carries a frame: the first does not begin with a zero byte, the second is
  // shorter than the five bytes.
  EXPECT_FALSE(decoder.Rewrites("", "{\"plain\":1}"));
  EXPECT_FALSE(decoder.Rewrites("", std::string("\0\0\0", 3)));

  auto refused = decoder.Encode("people-value", R"({"name":"ann"})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("值不符合schema：m: missing"), std::string::npos) << refused.error();
}

TEST(SchemaDecoderTest, WhatCannotBeDecodedIsShownInHexWithWhy) {
  text::Use(text::Language::kChinese);
  auto fake = PersonRegistry();
  auto registry = std::make_shared<SchemaRegistry>(Settings("http://r:1"), fake.Call());
  SchemaDecoder decoder(registry);
  // Frame puts the five bytes with the id before the rest, and each id leads to another failing
  // step. With id 7 the schema is fine but the value stops after the name: \x06 is length 3, and
  // the cents are missing. \x06 is split from ann because a is a hex digit.
  const std::pair<std::string, const char*> cases[] = {
      {Frame(404, "x"), "schema 404 无法获取：Schema Registry返回错误（HTTP 404）：Schema not found"},
      {Frame(9, "x"), "schema 9 无法获取：Schema Registry的回答无法读取：<html><body>Bad gateway"},
      {Frame(10, "x"), "schema 10 无法解析："},
      {Frame(11, "x"), "schema 11 无法获取：Schema Registry拒绝了用户名或密码（HTTP 401）"},
      {Frame(7, std::string("\x06" "ann", 4)), "按schema 7 无法解码：the payload ends"},
  };
  for (const auto& [bytes, why] : cases) {
    kafka::Message message;
    message.value = bytes;
    decoder.Decode(message);
    // The hex covers the frame as well as the rest, so the id can still be read from it.
    EXPECT_EQ(message.value, HexBytes(bytes));
    auto note = json::parse(message.schema);
    EXPECT_NE(note["Value"]["Error"].get<std::string>().find(why), std::string::npos) << note.dump();
  }
  EXPECT_EQ(HexBytes(std::string("\0\x01\xff", 3)), "00 01 ff");
  EXPECT_EQ(HexBytes("abc", 2), "61 62 …");
}

TEST(SchemaRegistryTest, ARegistryThatIsDownIsAskedAgainOnlyAfterAWhile) {
  text::Use(text::Language::kEnglish);
  auto fake = PersonRegistry();
  fake.down = true;
  SchemaRegistry registry(Settings("http://r:1"), fake.Call());
  // The first failure is remembered, so the four look-ups after it are answered without a request,
  // with the same reason.
  for (int i = 0; i < 5; ++i) {
    auto schema = registry.ById(7);
    ASSERT_FALSE(schema);
    EXPECT_NE(schema.error().find("Connection refused"), std::string::npos);
  }
  EXPECT_EQ(fake.asked.size(), 1u);
  auto check = registry.Check();
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().find("Cannot reach the schema registry"), std::string::npos);
  // The language outlasts the test, and other tests here expect Chinese texts.
  text::Use(text::Language::kChinese);
}

// Version 1 of a refers to itself under the name b, so following references never reaches an end
// by itself. Being refused is not enough: the bound of 40 requests makes sure the walk stops
// early.
TEST(SchemaRegistryTest, ReferencesThatGoRoundAreRefused) {
  FakeRegistry fake;
  fake.answers["/schemas/ids/1"] = {200, "", json{{"schema", "{}"}, {"references", {{{"name", "a"}, {"subject", "a"}, {"version", 1}}}}}.dump()};
  fake.answers["/subjects/a/versions/1"] = {200, "", json{{"schema", "{}"}, {"references", {{{"name", "b"}, {"subject", "a"}, {"version", 1}}}}}.dump()};
  SchemaRegistry registry(Settings("http://r:1"), fake.Call());
  EXPECT_FALSE(registry.ById(1));
  EXPECT_LT(fake.asked.size(), 40u);
}

// A registry on a real socket that answers each request with the next of its raw answers (an
// empty one: the connection is taken and never answered), for the client's libcurl side.
class SocketRegistry {
 public:
  // The port is left 0, so the system picks a free one and getsockname reads it back for Url. The
  // thread starts last, when the socket listens and the port is known; a failure before that
  // throws with no thread to join.
  explicit SocketRegistry(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the test registry cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Wait looks at stop_ about every 50 ms, which lets the thread end soon. The listener is closed
  // after the join, or the thread could poll a descriptor already closed.
  ~SocketRegistry() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_; }

 private:
  bool Wait(int fd) {  // until fd is readable; false once stopped
    while (!stop_) {
      pollfd one{fd, POLLIN, 0};
      if (::poll(&one, 1, 50) > 0) return true;
    }
    return false;
  }
  // Serves one connection at a time: reads up to the blank line that ends the headers, sends the
  // next answer and closes. Connections past the end of the list get the empty answer, the case of
  // never answering.
  void Serve() {
    while (Wait(listener_)) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && Wait(connection)) {
        auto n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = accepted_ < static_cast<int>(answers_.size()) ? answers_[static_cast<std::size_t>(accepted_)] : "";
      // Counted before the answer is sent, so a client that has its answer is already included in
      // Accepted.
      ++accepted_;
      if (answer.empty()) {
        // Holds the connection open until the client gives up and closes it, or the test ends;
        // closing here would look like a broken connection instead of a silent registry.
        while (Wait(connection) && ::read(connection, buffer, sizeof buffer) > 0) {
        }
      } else {
        (void)!::write(connection, answer.data(), answer.size());
      }
      ::close(connection);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

// Content-Length is counted from the body, and Connection: close matches the server, which closes
// after one answer, so the client must not reuse the connection.
std::string HttpAnswerText(const char* status, const char* type, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// What a bad registry sends over a real connection ends the look-up with its own reason, once: the
// failure is kept, so the next messages of the same id do not ask again.
TEST(SchemaRegistryTest, ARealRegistrysBadAnswersEndInTheirOwnErrorOnce) {
  text::Use(text::Language::kEnglish);
  const std::pair<std::string, const char*> cases[] = {
      {"", "timed out"},  // taken and never answered: the client's time limit
      {HttpAnswerText("200 OK", "text/html", "<html><body>proxy sign-in</body></html>"), "<html>"},
      {HttpAnswerText("401 Unauthorized", "application/json", R"({"error_code":401,"message":"no"})"), "(HTTP 401)"},
      {HttpAnswerText("500 Internal Server Error", "application/json",
                      R"({"error_code":50001,"message":"store is down"})"), "store is down"},
  };
  for (const auto& [answer, reason] : cases) {
    SCOPED_TRACE(answer.substr(0, 40));
    SocketRegistry server({answer});
    SchemaRegistry registry(Settings(server.Url()));
    auto schema = registry.ById(3);
    ASSERT_FALSE(schema);
    EXPECT_NE(schema.error().find(reason), std::string::npos) << schema.error();
    EXPECT_FALSE(registry.ById(3));
    EXPECT_EQ(server.Accepted(), 1);
  }
  text::Use(text::Language::kChinese);
}

}  // namespace
}  // namespace zq::modules

// A JSON string written eight bytes at a time: each character that needs escaping, at every place
// of texts around the eight-byte steps, reads back as the text.
TEST(SchemaJsonTest, EveryCharacterThatNeedsEscapingIsEscapedWhereverItStands) {
  for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f'}) {
    // Lengths 1 to 20 lie below, on and above one and two steps of eight, so the character falls
    // into full steps as well as into the rest after them.
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = special;
        // The length check also keeps length - 2 from wrapping around below zero; at must lie
        // before the last two bytes, or the two-byte ä would overwrite the character under test.
        if (length > 10 && at < length - 2) text.replace(length - 2, 2, "\xc3\xa4");  // UTF-8 beside them
        std::string out;
        zq::modules::AppendJsonString(out, text);
        // Exceptions are turned off, so broken output comes back as a discarded value and the test
        // can print it.
        auto parsed = nlohmann::json::parse(out, nullptr, false, true);
        ASSERT_FALSE(parsed.is_discarded()) << out;
        ASSERT_EQ(parsed.get<std::string>(), text) << out;
      }
    }
  }
}
