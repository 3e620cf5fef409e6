#include "modules/schema_decode.hpp"

#include <nlohmann/json.hpp>

#include "utils/texts.hpp"

namespace zq::modules {

using nlohmann::json;

SchemaDecoder::SchemaDecoder(std::shared_ptr<SchemaRegistry> registry)
    : registry_(std::move(registry)) {}

bool SchemaDecoder::Rewrites(std::string_view key, std::string_view value) const {
  return Unframe(value).has_value() || Unframe(key).has_value();
}

Result<SchemaDecoder::Entry> SchemaDecoder::Make(std::shared_ptr<const RegistrySchema> schema) const {
  Result<std::shared_ptr<const SchemaCodec>> codec = Fail("");
  switch (schema->format) {
    case SchemaFormat::kAvro: codec = MakeAvroCodec(schema->text, schema->referenced); break;
    case SchemaFormat::kProtobuf: codec = MakeProtobufCodec(schema->text, schema->referenced); break;
    case SchemaFormat::kJson: codec = MakeJsonSchemaCodec(schema->text, schema->referenced); break;
  }
  if (!codec) return Fail(text::Say(text::Id::kSchemaUnreadable, {std::to_string(schema->id), codec.error()}));
  return Entry{std::move(schema), std::move(*codec)};
}

Result<SchemaDecoder::Entry> SchemaDecoder::CodecFor(std::int32_t id) const {
  {
    std::lock_guard guard(lock_);
    if (auto it = codecs_.find(id); it != codecs_.end()) return it->second;
  }
  // The registry keeps the schema, and for a while its failure: only a made codec (or a schema
  // that does not parse, which no retry mends) is kept here.
  auto schema = registry_->ById(id);
  if (!schema) return Fail(text::Say(text::Id::kSchemaUnavailable, {std::to_string(id), schema.error()}));
  auto entry = Make(*schema);
  std::lock_guard guard(lock_);
  return codecs_.emplace(id, std::move(entry)).first->second;
}

namespace {

// One key's or value's bytes made into what is shown of them, and the note on how.
json DecodeOne(const SchemaDecoder& decoder, const Framed& framed, std::string& bytes,
               const std::function<Result<std::pair<std::shared_ptr<const RegistrySchema>,
                                                    std::shared_ptr<const SchemaCodec>>>(std::int32_t)>& codec_for) {
  json note = {{"Id", framed.id}};
  auto entry = codec_for(framed.id);
  if (!entry) {
    note["Error"] = entry.error();
    bytes = HexBytes(bytes);
    return note;
  }
  const auto& [schema, codec] = *entry;
  note["Format"] = FormatName(schema->format);
  if (!schema->subject.empty()) note["Subject"] = schema->subject;
  if (schema->version > 0) note["Version"] = schema->version;
  auto text = codec->ToJson(framed.payload);
  if (!text) {
    note["Error"] = text::Say(text::Id::kPayloadUndecodable, {std::to_string(framed.id), text.error()});
    bytes = HexBytes(bytes);
    return note;
  }
  bytes = std::move(*text);
  (void)decoder;
  return note;
}

}  // namespace

void SchemaDecoder::Decode(kafka::Message& message) const {
  auto codec_for = [this](std::int32_t id)
      -> Result<std::pair<std::shared_ptr<const RegistrySchema>, std::shared_ptr<const SchemaCodec>>> {
    auto entry = CodecFor(id);
    if (!entry) return Fail(entry.error());
    return std::make_pair(entry->schema, entry->codec);
  };
  json note = json::object();
  if (auto framed = Unframe(message.value)) note["Value"] = DecodeOne(*this, *framed, message.value, codec_for);
  if (auto framed = Unframe(message.key)) note["Key"] = DecodeOne(*this, *framed, message.key, codec_for);
  if (!note.empty()) message.schema = note.dump();
}

Result<std::string> SchemaDecoder::Encode(const std::string& subject, const std::string& json_text) const {
  auto latest = registry_->Latest(subject);
  if (!latest) return Fail(latest.error());
  if ((*latest)->id <= 0) return Fail(text::Say(text::Id::kRegistryNotJson, {subject}));
  auto entry = Make(*latest);
  if (!entry) return Fail(entry.error());
  auto payload = entry->codec->FromJson(json_text);
  if (!payload) return Fail(text::Say(text::Id::kValueDoesNotFit, {payload.error()}));
  return Frame((*latest)->id, *payload);
}

std::string HexBytes(std::string_view bytes, std::size_t limit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t n = std::min(bytes.size(), limit);
  out.reserve(n * 3 + 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (bytes.size() > limit) out += " …";
  return out;
}

}  // namespace zq::modules
