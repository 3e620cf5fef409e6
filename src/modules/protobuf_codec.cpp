// Protobuf payloads: the registry's .proto texts are parsed by protobuf's own parser into one
// pool of descriptors (imports from the references, the well-known types from the library), and
// values go between the binary and JSON forms through protobuf's JSON mapping.
//
// The registry's framing puts the message's place in its file before the payload: a count, then
// that many indexes (zigzag varints), the first among the file's messages, each next among the
// nested messages of the one before; a count of 0 stands for the file's first message.

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "modules/schema_codecs.hpp"
#include "modules/schema_json.hpp"

namespace zq::modules {

namespace pb = google::protobuf;

namespace {

constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com";
// The main schema's file name in the pool; the referenced ones keep the names they are imported by.
constexpr const char* kMainFile = "zelquarin/registry-schema.proto";

class FirstError final : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (text.empty()) text = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  std::string text;
};

class PoolErrors final : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& file, const std::string& element, const pb::Message*,
                ErrorLocation, const std::string& message) override {
    if (text.empty()) text = (element.empty() ? file : element) + ": " + message;
  }
  std::string text;
};

Result<pb::FileDescriptorProto> ParseProto(const std::string& name, const std::string& text) {
  pb::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  FirstError errors;
  pb::io::Tokenizer tokenizer(&input, &errors);
  pb::compiler::Parser parser;
  parser.RecordErrorsTo(&errors);
  pb::FileDescriptorProto file;
  if (!parser.Parse(&tokenizer, &file) || !errors.text.empty())
    return Fail(name + ": " + (errors.text.empty() ? "does not parse" : errors.text));
  file.set_name(name);
  return file;
}

// Zigzag varints of the message-index list.
Result<std::int64_t> Varint(std::string_view& bytes) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (bytes.empty()) return Fail("the payload ends inside its message indexes");
    auto b = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
  }
  return Fail("a message index longer than 10 bytes");
}

class ProtobufCodec final : public SchemaCodec {
 public:
  ProtobufCodec(std::unique_ptr<PoolErrors> errors,
                std::unique_ptr<pb::SimpleDescriptorDatabase> database,
                std::unique_ptr<pb::DescriptorPool> pool, const pb::FileDescriptor* file)
      : errors_(std::move(errors)), database_(std::move(database)), pool_(std::move(pool)),
        file_(file),
        resolver_(pb::util::NewTypeResolverForDescriptorPool(std::string(kTypeUrlPrefix), pool_.get())) {}

  Result<std::string> ToJson(std::string_view payload) const override {
    auto count = Varint(payload);
    if (!count) return Fail(count.error());
    if (*count < 0 || *count > 64) return Fail(std::to_string(*count) + " message indexes");
    std::vector<std::int64_t> path;
    for (std::int64_t i = 0; i < *count; ++i) {
      auto index = Varint(payload);
      if (!index) return Fail(index.error());
      path.push_back(*index);
    }
    if (path.empty()) path.push_back(0);
    const pb::Descriptor* message = nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
      int at = static_cast<int>(path[i]);
      int available = i == 0 ? file_->message_type_count() : message->nested_type_count();
      if (path[i] < 0 || path[i] >= available) {
        std::string shown;
        for (auto p : path) shown += (shown.empty() ? "" : ",") + std::to_string(p);
        return Fail("the message index path [" + shown + "] points to no message of the schema");
      }
      message = i == 0 ? file_->message_type(at) : message->nested_type(at);
    }
    // The library's own parser first: the JSON converter (protobuf 3.21) loops for ever on a
    // packed field whose length runs past the payload's end, writing zeros until memory runs
    // out; the parser refuses such a payload, and a field cut short, which the converter shows
    // as an empty one. A proto2 message missing a required field is still shown.
    // Most payloads are as protobuf's own writers write them: read straight to JSON. Anything
    // else (fields out of order or repeated, unknown wire types, the well-known types, a fault)
    // goes through the library's parser and reflection, which also say what is wrong.
    {
      std::string quick;
      quick.reserve(payload.size() * 2);
      if (Stream(message, payload, quick, 0)) return quick;
    }
    std::unique_ptr<pb::Message> parsed(Prototype(message)->New());
    if (!parsed->ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())))
      return Fail("the payload is no " + message->full_name());
    std::string out;
    out.reserve(payload.size() * 2);
    if (auto status = WriteMessage(*parsed, out, 0); !status) return Fail(status.error());
    return out;
  }

  Result<std::string> FromJson(std::string_view text) const override {
    if (file_->message_type_count() == 0) return Fail("the schema has no message");
    // protobuf's converter takes hours over a value nested a hundred thousand deep (in a Value or
    // a Struct): such a value is refused before it gets there.
    if (auto checked = ParseValueToWrite(text); !checked) return Fail(checked.error());
    std::string binary;
    auto status = pb::util::JsonToBinaryString(resolver_.get(), TypeUrl(file_->message_type(0)),
                                               std::string(text), &binary);
    if (!status.ok()) return Fail(std::string(status.message()));
    // The first message of the file: an index list of count 0.
    return std::string(1, '\0') + binary;
  }

 private:
  static std::string TypeUrl(const pb::Descriptor* message) {
    return std::string(kTypeUrlPrefix) + "/" + message->full_name();
  }

  // ---- the quick reader: the wire format straight to JSON --------------------------------------

  static bool ReadVarint(std::string_view& in, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
      auto b = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return shift < 63 || b <= 1;
    }
    return false;
  }
  static bool ReadFixed(std::string_view& in, int size, std::uint64_t& value) {
    if (in.size() < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = size - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(static_cast<std::size_t>(size));
    return true;
  }
  static bool ReadSized(std::string_view& in, std::string_view& part) {
    std::uint64_t size = 0;
    if (!ReadVarint(in, size) || size > in.size()) return false;
    part = in.substr(0, size);
    in.remove_prefix(size);
    return true;
  }
  static bool Utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        ++i;
        continue;
      }
      std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (n == 0 || (n == 3 && c > 0xEF) || i + n > text.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 > 0x8F))
        return false;
      i += n;
    }
    return true;
  }
  static int WireType(const pb::FieldDescriptor* field) {
    switch (field->type()) {
      case pb::FieldDescriptor::TYPE_DOUBLE:
      case pb::FieldDescriptor::TYPE_FIXED64:
      case pb::FieldDescriptor::TYPE_SFIXED64: return 1;
      case pb::FieldDescriptor::TYPE_FLOAT:
      case pb::FieldDescriptor::TYPE_FIXED32:
      case pb::FieldDescriptor::TYPE_SFIXED32: return 5;
      case pb::FieldDescriptor::TYPE_STRING:
      case pb::FieldDescriptor::TYPE_BYTES:
      case pb::FieldDescriptor::TYPE_MESSAGE: return 2;
      case pb::FieldDescriptor::TYPE_GROUP: return 3;
      default: return 0;
    }
  }
  static bool Skip(std::string_view& in, int wire) {
    std::uint64_t ignored = 0;
    std::string_view part;
    switch (wire) {
      case 0: return ReadVarint(in, ignored);
      case 1: return ReadFixed(in, 8, ignored);
      case 5: return ReadFixed(in, 4, ignored);
      case 2: return ReadSized(in, part);
      default: return false;
    }
  }

  // One value of a field that is not a message, read from `in`; `zero` tells whether it was the
  // type's zero.
  static bool StreamScalar(const pb::FieldDescriptor* field, std::string_view& in, std::string& out,
                           bool& zero) {
    std::uint64_t v = 0;
    char text[32];
    auto put = [&](auto number, bool quoted) {
      zero = number == 0;
      if (quoted) out += '"';
      out.append(text, std::to_chars(text, text + sizeof text, number).ptr);
      if (quoted) out += '"';
    };
    auto real = [&](auto number) {
      zero = number == 0 && !std::signbit(number);
      if (std::isnan(number)) out += "\"NaN\"";
      else if (std::isinf(number)) out += number > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      else out.append(text, std::to_chars(text, text + sizeof text, number).ptr);
    };
    switch (field->type()) {
      case pb::FieldDescriptor::TYPE_INT32:
        if (!ReadVarint(in, v)) return false;
        put(static_cast<std::int32_t>(v), false);
        return true;
      case pb::FieldDescriptor::TYPE_INT64:
        if (!ReadVarint(in, v)) return false;
        put(static_cast<std::int64_t>(v), true);
        return true;
      case pb::FieldDescriptor::TYPE_UINT32:
        if (!ReadVarint(in, v)) return false;
        put(static_cast<std::uint32_t>(v), false);
        return true;
      case pb::FieldDescriptor::TYPE_UINT64:
        if (!ReadVarint(in, v)) return false;
        put(v, true);
        return true;
      case pb::FieldDescriptor::TYPE_SINT32: {
        if (!ReadVarint(in, v)) return false;
        auto n = static_cast<std::uint32_t>(v);
        put(static_cast<std::int32_t>(n >> 1) ^ -static_cast<std::int32_t>(n & 1), false);
        return true;
      }
      case pb::FieldDescriptor::TYPE_SINT64:
        if (!ReadVarint(in, v)) return false;
        put(static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1), true);
        return true;
      case pb::FieldDescriptor::TYPE_BOOL:
        if (!ReadVarint(in, v)) return false;
        zero = v == 0;
        out += v ? "true" : "false";
        return true;
      case pb::FieldDescriptor::TYPE_ENUM: {
        if (!ReadVarint(in, v)) return false;
        auto number = static_cast<std::int32_t>(v);
        zero = number == 0;
        if (field->enum_type()->full_name() == "google.protobuf.NullValue") out += "null";
        else if (const auto* value = field->enum_type()->FindValueByNumber(number)) AppendJsonString(out, value->name());
        // A number a proto2 enum does not name is kept aside by the parser, not shown.
        else if (field->enum_type()->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2) return false;
        else put(number, false);
        zero = number == 0;
        return true;
      }
      case pb::FieldDescriptor::TYPE_FIXED32:
        if (!ReadFixed(in, 4, v)) return false;
        put(static_cast<std::uint32_t>(v), false);
        return true;
      case pb::FieldDescriptor::TYPE_SFIXED32:
        if (!ReadFixed(in, 4, v)) return false;
        put(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)), false);
        return true;
      case pb::FieldDescriptor::TYPE_FLOAT:
        if (!ReadFixed(in, 4, v)) return false;
        real(std::bit_cast<float>(static_cast<std::uint32_t>(v)));
        return true;
      case pb::FieldDescriptor::TYPE_FIXED64:
        if (!ReadFixed(in, 8, v)) return false;
        put(v, true);
        return true;
      case pb::FieldDescriptor::TYPE_SFIXED64:
        if (!ReadFixed(in, 8, v)) return false;
        put(static_cast<std::int64_t>(v), true);
        return true;
      case pb::FieldDescriptor::TYPE_DOUBLE:
        if (!ReadFixed(in, 8, v)) return false;
        real(std::bit_cast<double>(v));
        return true;
      case pb::FieldDescriptor::TYPE_STRING:
      case pb::FieldDescriptor::TYPE_BYTES: {
        std::string_view part;
        if (!ReadSized(in, part)) return false;
        zero = part.empty();
        if (field->type() == pb::FieldDescriptor::TYPE_BYTES) {
          out += '"';
          AppendBase64(out, part);
          out += '"';
          return true;
        }
        // A proto3 string must be UTF-8; the parser says so where it is not.
        if (field->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3 && !Utf8(part)) return false;
        AppendJsonString(out, part);
        return true;
      }
      default:
        return false;
    }
  }

  // A value of a field in its place: a message's bytes read as one, a scalar as one.
  bool StreamValue(const pb::FieldDescriptor* field, std::string_view& in, std::string& out,
                   int depth, bool& zero) const {
    if (field->type() != pb::FieldDescriptor::TYPE_MESSAGE) return StreamScalar(field, in, out, zero);
    std::string_view part;
    zero = false;
    return ReadSized(in, part) && Stream(field->message_type(), part, out, depth + 1);
  }

  // A map's entry: key (field 1) and value (field 2), either one missing taking its zero.
  bool StreamEntry(const pb::FieldDescriptor* field, std::string_view entry, std::string& out,
                   int depth) const {
    const pb::FieldDescriptor* key = field->message_type()->map_key();
    const pb::FieldDescriptor* value = field->message_type()->map_value();
    std::string_view key_bytes, value_bytes;
    bool has_key = false, has_value = false;
    while (!entry.empty()) {
      std::uint64_t tag = 0;
      if (!ReadVarint(entry, tag)) return false;
      int number = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
      std::string_view before = entry;
      if ((number != 1 && number != 2) || wire != WireType(number == 1 ? key : value)) return false;
      if (!Skip(entry, wire)) return false;
      (number == 1 ? key_bytes : value_bytes) = before.substr(0, before.size() - entry.size());
      (number == 1 ? has_key : has_value) = true;
    }
    // A missing key or value is its type's zero: the slow way says how that shows.
    if (!has_key || !has_value) return false;
    bool zero = false;
    std::string key_text;
    if (!StreamScalar(key, key_bytes, key_text, zero)) return false;
    if (key_text.front() == '"') out += key_text;
    else AppendJsonString(out, key_text);
    out += ':';
    return StreamValue(value, value_bytes, out, depth, zero);
  }

  bool Stream(const pb::Descriptor* type, std::string_view in, std::string& out, int depth) const {
    if (depth > kMaxValueDepth || type->file()->package() == "google.protobuf") return false;
    out += '{';
    int last = 0;
    bool any = false;
    std::size_t items = 0;  // values written into the open array or map
    const pb::FieldDescriptor* open = nullptr;  // the repeated field whose array or map is open
    std::vector<const pb::OneofDescriptor*> oneofs;  // those a member of was given
    auto close = [&] {
      if (open) out += open->is_map() ? '}' : ']';
      open = nullptr;
    };
    while (!in.empty()) {
      std::uint64_t tag = 0;
      if (!ReadVarint(in, tag) || tag >> 3 == 0 || tag >> 3 > 536870911) return false;
      const int number = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
      const pb::FieldDescriptor* field = type->FindFieldByNumber(number);
      // Fields in order, each once but for the items of a repeated one, as protobuf writes them.
      if (number < last || (number == last && (!field || !field->is_repeated()))) return false;
      if (!field && type->IsExtensionNumber(number)) return false;
      if (!field) {  // a field this schema does not know: not shown
        if (!Skip(in, wire)) return false;
        last = number;
        continue;
      }
      const int expected = WireType(field);
      const bool packed = field->is_repeated() && wire == 2 && expected != 2;
      if (expected == 3 || (wire != expected && !packed)) return false;
      // Where this field's member begins, to take it back when it shows nothing.
      std::size_t mark = out.size();
      bool any_before = any;
      if (number != last) {
        // Of a oneof only the last member given counts.
        if (const pb::OneofDescriptor* oneof = field->containing_oneof()) {
          if (std::ranges::find(oneofs, oneof) != oneofs.end()) return false;
          oneofs.push_back(oneof);
        }
        close();
        mark = out.size();
        any_before = any;
        if (any) out += ',';
        any = true;
        AppendJsonString(out, field->name());
        out += ':';
        if (field->is_repeated()) {
          open = field;
          items = 0;
          out += field->is_map() ? '{' : '[';
        }
      }
      last = number;
      bool zero = false;
      if (field->is_map()) {
        std::string_view entry;
        if (!ReadSized(in, entry)) return false;
        if (items++) out += ',';
        if (!StreamEntry(field, entry, out, depth)) return false;
      } else if (packed) {
        std::string_view values;
        // An empty block leaves the field without items, which is not shown at all.
        if (!ReadSized(in, values) || values.empty()) return false;
        while (!values.empty()) {
          if (items++) out += ',';
          if (!StreamScalar(field, values, out, zero)) return false;
        }
      } else if (field->is_repeated()) {
        if (items++) out += ',';
        if (!StreamValue(field, in, out, depth, zero)) return false;
      } else {
        if (!StreamValue(field, in, out, depth, zero)) return false;
        // A zero without presence is not shown: protobuf's binary writers leave it out, its JSON
        // converter writes one given in the JSON.
        if (zero && !field->has_presence()) {
          out.resize(mark);
          any = any_before;
        }
      }
    }
    close();
    out += '}';
    return true;
  }

  // ---- the parsed path ---------------------------------------------------------------------------

  // Protobuf's JSON mapping, with the fields' names as the .proto file writes them, written from
  // the parsed message: the library's converter would read the bytes a second time through its
  // type resolver, which costs a search over many values several times the parse. The
  // well-known types, which have JSON forms of their own (a Timestamp's text, a Struct's
  // object, a wrapper's value, an Any's "@type"...), and extensions go through the converter.
  Status Convert(const pb::Message& message, std::string& out) const {
    std::string bytes, text;
    if (!message.SerializePartialToString(&bytes)) return Fail("the value does not write out again");
    pb::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    auto status = pb::util::BinaryToJsonString(resolver_.get(), TypeUrl(message.GetDescriptor()),
                                               bytes, &text, options);
    if (!status.ok()) return Fail(std::string(status.message()));
    out += text;
    return {};
  }

  Status WriteMessage(const pb::Message& message, std::string& out, int depth) const {
    if (depth > kMaxValueDepth)
      return Fail("the value nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
    const pb::Descriptor* type = message.GetDescriptor();
    if (type->file()->package() == "google.protobuf") return Convert(message, out);
    const pb::Reflection* reflection = message.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const auto* field : fields)
      if (field->is_extension()) return Convert(message, out);
    out += '{';
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const pb::FieldDescriptor* field = fields[f];
      if (f) out += ',';
      AppendJsonString(out, field->name());
      out += ':';
      if (field->is_map()) {
        const pb::FieldDescriptor* key = field->message_type()->map_key();
        const pb::FieldDescriptor* value = field->message_type()->map_value();
        out += '{';
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          const pb::Message& entry = reflection->GetRepeatedMessage(message, field, i);
          if (i) out += ',';
          // A key is always a JSON string: the text of a number or a bool.
          std::string key_text;
          WriteScalar(entry, key, -1, key_text);
          if (key_text.front() == '"') out += key_text;
          else AppendJsonString(out, key_text);
          out += ':';
          if (auto status = WriteValue(entry, value, -1, out, depth); !status) return status;
        }
        out += '}';
      } else if (field->is_repeated()) {
        out += '[';
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          if (i) out += ',';
          if (auto status = WriteValue(message, field, i, out, depth); !status) return status;
        }
        out += ']';
      } else if (auto status = WriteValue(message, field, -1, out, depth); !status) {
        return status;
      }
    }
    out += '}';
    return {};
  }

  // One value of a field: `index` -1 for a singular field, else the place in a repeated one.
  Status WriteValue(const pb::Message& message, const pb::FieldDescriptor* field, int index,
                    std::string& out, int depth) const {
    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      WriteScalar(message, field, index, out);
      return {};
    }
    const pb::Reflection* reflection = message.GetReflection();
    return WriteMessage(index < 0 ? reflection->GetMessage(message, field)
                                  : reflection->GetRepeatedMessage(message, field, index),
                        out, depth + 1);
  }

  static void WriteScalar(const pb::Message& message, const pb::FieldDescriptor* field, int index,
                          std::string& out) {
    const pb::Reflection* r = message.GetReflection();
    const bool one = index < 0;
    char text[32];
    auto integer = [&](auto value, bool quoted) {
      if (quoted) out += '"';
      out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
      if (quoted) out += '"';
    };
    auto real = [&](auto value) {
      if (std::isnan(value)) out += "\"NaN\"";
      else if (std::isinf(value)) out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      else out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    };
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        integer(one ? r->GetInt32(message, field) : r->GetRepeatedInt32(message, field, index), false);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        integer(one ? r->GetUInt32(message, field) : r->GetRepeatedUInt32(message, field, index), false);
        break;
      // 64-bit numbers are JSON strings in protobuf's mapping: a double cannot hold them all.
      case pb::FieldDescriptor::CPPTYPE_INT64:
        integer(one ? r->GetInt64(message, field) : r->GetRepeatedInt64(message, field, index), true);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        integer(one ? r->GetUInt64(message, field) : r->GetRepeatedUInt64(message, field, index), true);
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        real(one ? r->GetDouble(message, field) : r->GetRepeatedDouble(message, field, index));
        break;
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        real(one ? r->GetFloat(message, field) : r->GetRepeatedFloat(message, field, index));
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        out += (one ? r->GetBool(message, field) : r->GetRepeatedBool(message, field, index)) ? "true" : "false";
        break;
      case pb::FieldDescriptor::CPPTYPE_ENUM: {
        int number = one ? r->GetEnumValue(message, field) : r->GetRepeatedEnumValue(message, field, index);
        if (field->enum_type()->full_name() == "google.protobuf.NullValue") {
          out += "null";
        } else if (const auto* value = field->enum_type()->FindValueByNumber(number)) {
          AppendJsonString(out, value->name());
        } else {
          integer(number, false);  // a number this schema has no name for
        }
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& value = one ? r->GetStringReference(message, field, &scratch)
                                       : r->GetRepeatedStringReference(message, field, index, &scratch);
        if (field->type() == pb::FieldDescriptor::TYPE_BYTES) {
          out += '"';
          AppendBase64(out, value);
          out += '"';
        } else {
          AppendJsonString(out, value);
        }
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }

  // The pool builds the files it is asked for lazily, from the database, telling the collector.
  std::unique_ptr<PoolErrors> errors_;
  std::unique_ptr<pb::SimpleDescriptorDatabase> database_;
  std::unique_ptr<pb::DescriptorPool> pool_;
  const pb::FileDescriptor* file_;
  std::unique_ptr<pb::util::TypeResolver> resolver_;
  mutable pb::DynamicMessageFactory factory_{pool_.get()};  // its prototypes are made under a lock
  // The prototypes of the main file's messages, made at the start: the factory's lock is not
  // taken for every value.
  std::map<const pb::Descriptor*, const pb::Message*> prototypes_ = Prototypes();

  std::map<const pb::Descriptor*, const pb::Message*> Prototypes() const {
    std::map<const pb::Descriptor*, const pb::Message*> made;
    std::vector<const pb::Descriptor*> types;
    for (int i = 0; i < file_->message_type_count(); ++i) types.push_back(file_->message_type(i));
    while (!types.empty()) {
      const pb::Descriptor* type = types.back();
      types.pop_back();
      made[type] = factory_.GetPrototype(type);
      for (int i = 0; i < type->nested_type_count(); ++i) types.push_back(type->nested_type(i));
    }
    return made;
  }
  const pb::Message* Prototype(const pb::Descriptor* type) const {
    auto found = prototypes_.find(type);
    return found != prototypes_.end() ? found->second : factory_.GetPrototype(type);
  }
};

}  // namespace

Result<std::shared_ptr<const SchemaCodec>> MakeProtobufCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced) {
  auto database = std::make_unique<pb::SimpleDescriptorDatabase>();
  std::set<std::string> provided;
  std::vector<pb::FileDescriptorProto> files;
  auto main = ParseProto(kMainFile, schema);
  if (!main) return Fail(main.error());
  files.push_back(std::move(*main));
  for (const auto& [name, text] : referenced) {
    auto file = ParseProto(name, text);
    if (!file) return Fail(file.error());
    files.push_back(std::move(*file));
  }
  for (const auto& file : files) provided.insert(file.name());
  // The well-known types (google/protobuf/timestamp.proto...) come from the library itself when
  // the registry does not give them.
  std::vector<std::string> wanted;
  for (const auto& file : files)
    for (const auto& dependency : file.dependency()) wanted.push_back(dependency);
  while (!wanted.empty()) {
    std::string name = wanted.back();
    wanted.pop_back();
    if (provided.contains(name)) continue;
    const pb::FileDescriptor* known = pb::DescriptorPool::generated_pool()->FindFileByName(name);
    if (!known) return Fail("the import \"" + name + "\" is neither a reference nor a well-known type");
    pb::FileDescriptorProto file;
    known->CopyTo(&file);
    provided.insert(name);
    for (const auto& dependency : file.dependency()) wanted.push_back(dependency);
    files.push_back(std::move(file));
  }
  for (const auto& file : files)
    if (!database->Add(file)) return Fail("\"" + file.name() + "\" is given twice");
  auto errors = std::make_unique<PoolErrors>();
  auto pool = std::make_unique<pb::DescriptorPool>(database.get(), errors.get());
  const pb::FileDescriptor* file = pool->FindFileByName(kMainFile);
  if (!file) return Fail(errors->text.empty() ? "the schema does not build" : errors->text);
  return std::make_shared<const ProtobufCodec>(std::move(errors), std::move(database),
                                               std::move(pool), file);
}

}  // namespace zq::modules
