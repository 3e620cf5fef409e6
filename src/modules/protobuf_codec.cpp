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

#include <charconv>
#include <cmath>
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
    std::unique_ptr<pb::Message> parsed(factory_.GetPrototype(message)->New());
    if (!parsed->ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())))
      return Fail("the payload is no " + message->full_name());
    std::string out;
    out.reserve(payload.size() * 2);
    if (auto status = WriteMessage(*parsed, out, 0); !status) return Fail(status.error());
    return out;
  }

  Result<std::string> FromJson(std::string_view text) const override {
    if (file_->message_type_count() == 0) return Fail("the schema has no message");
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
