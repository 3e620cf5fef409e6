// Protobuf schemas and payloads from any bytes. The first byte chooses what the rest is:
// - 0: a .proto text, then a zero byte and a payload for it: the text must compile or fail
//   cleanly;
// - otherwise: a payload (message-index list first) of a fixed schema of nested messages that
//   refer to themselves and each other, with maps, oneofs, enums and well-known types.
// A payload that reads to JSON is written back from it too (the writer must take what the reader
// gave, or say why not).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "modules/schema_codecs.hpp"

namespace {

using zq::modules::SchemaCodec;

constexpr const char* kSchema = R"(syntax = "proto3";
package zq.fuzz;
import "google/protobuf/timestamp.proto";
import "google/protobuf/struct.proto";

message Tree {
  string name = 1;
  repeated Tree children = 2;
  Tree parent = 3;
  map<string, Leaf> leaves = 4;
  oneof pick {
    int64 number = 5;
    bytes blob = 6;
    Leaf.Kind kind = 7;
  }
  google.protobuf.Timestamp at = 8;
  google.protobuf.Struct extra = 9;
  message Leaf {
    enum Kind { NONE = 0; SMALL = 1; BIG = 2; }
    double weight = 1;
    float ratio = 2;
    sint32 delta = 3;
    fixed64 mark = 4;
    bool ok = 5;
    Tree back = 6;
    repeated uint32 packed = 7;
    message Deeper { Leaf leaf = 1; repeated string words = 2; }
    Deeper deeper = 8;
  }
}
message Other { optional string text = 1; Tree.Leaf.Deeper d = 2; }
)";

const SchemaCodec& Fixed() {
  static std::shared_ptr<const SchemaCodec> codec = [] {
    auto made = zq::modules::MakeProtobufCodec(kSchema, {});
    if (!made) {
      std::fprintf(stderr, "fixed schema: %s\n", made.error().c_str());
      std::abort();
    }
    return *made;
  }();
  return *codec;
}

void Read(const SchemaCodec& codec, std::string_view payload) {
  auto text = codec.ToJson(payload);
  if (text) (void)codec.FromJson(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    auto zero = rest.find('\0');
    auto codec = zq::modules::MakeProtobufCodec(std::string(rest.substr(0, zero)), {});
    if (codec && zero != std::string_view::npos) Read(**codec, rest.substr(zero + 1));
    return 0;
  }
  Read(Fixed(), rest);
  return 0;
}
