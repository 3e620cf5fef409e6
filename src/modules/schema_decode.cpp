/*
 * Turns framed keys and values into JSON text, and JSON into framed values. Reading runs from
 * Unframe through DecodeOne and CodecFor to the codec's ToJson, and falls back to hex when the
 * codec cannot be had or refuses the payload; Decode keeps the note that comes back, Show drops
 * it. Encode shares only Make with reading, so it neither uses nor fills codecs_. That map is
 * guarded by lock_, which is not held while a schema is fetched or parsed.
 */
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
  // Starts as a failure, so a format value outside the three cases ends in the error below.
  Result<std::shared_ptr<const SchemaCodec>> codec = Fail("");
  switch (schema->format) {
    case SchemaFormat::kAvro: codec = MakeAvroCodec(schema->text, schema->referenced); break;
    case SchemaFormat::kProtobuf: codec = MakeProtobufCodec(schema->text, schema->referenced); break;
    case SchemaFormat::kJson: codec = MakeJsonSchemaCodec(schema->text, schema->referenced); break;
  }
  if (!codec) return Fail(text::Say(text::Id::kSchemaUnreadable, {std::to_string(schema->id), codec.error()}));
  json note = {{"Id", schema->id}, {"Format", FormatName(schema->format)}};
  if (!schema->subject.empty()) note["Subject"] = schema->subject;
  if (schema->version > 0) note["Version"] = schema->version;
  // The note above reads the schema's fields, so the schema may be moved away only here.
  return Entry{std::move(schema), std::move(*codec), note.dump()};
}

Result<const SchemaDecoder::Entry*> SchemaDecoder::CodecFor(std::int32_t id) const {
  // Points into codecs_ itself: a std::map does not move its nodes on later inserts, so the
  // pointer stays good after the lock is released.
  auto kept = [](const Result<Entry>& entry) -> Result<const Entry*> {
    if (!entry) return Fail(entry.error());
    return &*entry;
  };
  {
    std::lock_guard guard(lock_);
    if (auto it = codecs_.find(id); it != codecs_.end()) return kept(it->second);
  }
  // The registry keeps the schema, and for a while its failure: only a made codec (or a schema
  // that does not parse, which no retry mends) is kept here.
  auto schema = registry_->ById(id);
  if (!schema) return Fail(text::Say(text::Id::kSchemaUnavailable, {std::to_string(id), schema.error()}));
  // Parsed outside the lock, so two threads may both make the same id; emplace then keeps the
  // first, and both callers get that one.
  auto entry = Make(*schema);
  std::lock_guard guard(lock_);
  return kept(codecs_.emplace(id, std::move(entry)).first->second);
}

std::string SchemaDecoder::DecodeOne(std::int32_t id, std::string_view payload,
                                     std::string_view bytes, std::string& shown) const {
  auto entry = CodecFor(id);
  if (!entry) {
    shown = HexBytes(bytes);
    // Without an entry neither format nor subject is at hand, so the note has just the id and the
    // error.
    return json{{"Id", id}, {"Error", entry.error()}}.dump();
  }
  auto text = (*entry)->codec->ToJson(payload);
  if (!text) {
    // The kept note serves later messages of this id too, so the error goes into a parsed copy.
    auto note = json::parse((*entry)->note);
    note["Error"] = text::Say(text::Id::kPayloadUndecodable, {std::to_string(id), text.error()});
    shown = HexBytes(bytes);
    return note.dump();
  }
  shown = std::move(*text);
  return (*entry)->note;
}

void SchemaDecoder::Decode(kafka::Message& message) const {
  // The note of a schema is made once per id; a message only puts it together.
  std::string value_note, key_note, shown;
  if (auto framed = Unframe(message.value)) {
    // The payload is a view into message.value, so the text is built in a separate string and
    // moved in once the decoding is done.
    value_note = DecodeOne(framed->id, framed->payload, message.value, shown);
    message.value = std::move(shown);
  }
  if (auto framed = Unframe(message.key)) {
    key_note = DecodeOne(framed->id, framed->payload, message.key, shown);
    message.key = std::move(shown);
  }
  if (value_note.empty() && key_note.empty()) return;
  std::string note = "{";
  if (!value_note.empty()) note += "\"Value\":" + value_note;
  if (!key_note.empty()) note += std::string(value_note.empty() ? "" : ",") + "\"Key\":" + key_note;
  message.schema = note + "}";
}

bool SchemaDecoder::Show(std::string_view key, std::string_view value, std::string& key_shown,
                         std::string& value_shown) const {
  auto framed_value = Unframe(value);
  auto framed_key = Unframe(key);
  // The outputs stay untouched on false; on true both are filled, an unframed side with its bytes
  // as they are.
  if (!framed_value && !framed_key) return false;
  if (framed_value) (void)DecodeOne(framed_value->id, framed_value->payload, value, value_shown);
  else value_shown.assign(value);
  if (framed_key) (void)DecodeOne(framed_key->id, framed_key->payload, key, key_shown);
  else key_shown.assign(key);
  return true;
}

Result<std::string> SchemaDecoder::Encode(const std::string& subject, const std::string& json_text) const {
  auto latest = registry_->Latest(subject);
  if (!latest) return Fail(latest.error());
  // The id stays 0 when the registry's answer has none, and a frame needs a real one.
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
  // At most three characters per byte, plus a space and the ellipsis, which is three bytes in
  // UTF-8.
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
