#pragma once
// The decode step of a connection with a schema registry: keys and values in the registry's wire
// format are shown as the JSON of what the producer wrote, everywhere the program shows, searches
// or exports them; the test producer writes values the same way.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modules/decode.hpp"
#include "modules/schema_codecs.hpp"
#include "modules/schema_registry.hpp"

namespace zq::modules {

class SchemaDecoder final : public Decoder {
 public:
  explicit SchemaDecoder(std::shared_ptr<SchemaRegistry> registry);

  bool Rewrites(std::string_view key, std::string_view value) const override;
  // A key or value whose schema cannot be had, or that its schema cannot read, becomes its bytes
  // in hex; the message's `schema` says why, as it says the format, id, subject and version of
  // what was read.
  void Decode(kafka::Message& message) const override;
  bool Show(std::string_view key, std::string_view value, std::string& key_shown,
            std::string& value_shown) const override;

  // A value given as JSON, written with the subject's latest schema in the wire format; a value
  // that does not fit says why.
  Result<std::string> Encode(const std::string& subject, const std::string& json) const;

  SchemaRegistry& Registry() const { return *registry_; }

 private:
  struct Entry {
    std::shared_ptr<const RegistrySchema> schema;
    std::shared_ptr<const SchemaCodec> codec;
    std::string note;  // what a decoded key or value says of its schema, as JSON text
  };
  // The entry of an id, kept for the program's run once made (a reference into codecs_, whose
  // entries are never removed); a schema the registry cannot give now is not kept.
  Result<const Entry*> CodecFor(std::int32_t id) const;
  Result<Entry> Make(std::shared_ptr<const RegistrySchema> schema) const;
  // `bytes` (a framed key or value, whose payload is `payload`) as shown, into `shown`; returns
  // the note on how it was read.
  std::string DecodeOne(std::int32_t id, std::string_view payload, std::string_view bytes,
                        std::string& shown) const;

  std::shared_ptr<SchemaRegistry> registry_;
  mutable std::mutex lock_;
  // A codec per schema id, made once; a schema that does not parse stays refused.
  mutable std::map<std::int32_t, Result<Entry>> codecs_;
};

// Up to `limit` bytes as spaced hex pairs, "…" after when there were more.
std::string HexBytes(std::string_view bytes, std::size_t limit = 4096);

}  // namespace zq::modules
