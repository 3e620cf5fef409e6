#pragma once
// The payloads a schema registry describes, read into JSON text and written from it: Avro,
// Protobuf and JSON Schema. A codec is made once per schema and then used from any thread.
//
// What the JSON looks like, for the Avro values (Protobuf follows protobuf's own JSON mapping with
// the fields' names as the .proto file writes them):
// - a union is shown as its value; one with more than one branch besides null as
//   {"<branch>": value}, the branch named by its full name or its type ("string", "map"...);
// - bytes and fixed as base64; a decimal as a decimal number's text ("12.34");
// - date as "2024-01-02", time-millis/-micros as "03:04:05.678", timestamp-millis/-micros as
//   "2024-01-02T03:04:05.678Z" (local-timestamp-… without the "Z"); an enum as its symbol.
// Writing takes the same forms, and also plain numbers for dates, times and timestamps.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace zq::modules {

class SchemaCodec {
 public:
  virtual ~SchemaCodec() = default;
  // The payload (after the wire format's schema id) as compact JSON text.
  virtual Result<std::string> ToJson(std::string_view payload) const = 0;
  // The payload of a value given as JSON text; a value that does not fit says why.
  virtual Result<std::string> FromJson(std::string_view json) const = 0;
};

// `referenced`: the schemas the schema references, by the name it references them under.
// A schema that does not parse fails with the parser's words.
Result<std::shared_ptr<const SchemaCodec>> MakeAvroCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced);
Result<std::shared_ptr<const SchemaCodec>> MakeProtobufCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced);
Result<std::shared_ptr<const SchemaCodec>> MakeJsonSchemaCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced);

// How deep a value may nest before reading or writing it stops with an error: a hostile payload
// of a recursive schema must not use up the reader's stack.
inline constexpr int kMaxValueDepth = 200;

}  // namespace zq::modules
