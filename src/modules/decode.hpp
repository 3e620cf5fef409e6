#pragma once
// The one step between a message's bytes and what the program shows, searches and exports of
// them, taken once per message before a search's conditions, its rows, the bubble and the export.
// As the program stands it shows the bytes as the text they are; a decoder of a schema
// registry's framing (a zero byte and a schema id before the payload) is one more Decoder.

#include <memory>
#include <string_view>

#include "modules/kafka.hpp"

namespace zq::modules {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Whether a message with these bytes is shown as something else. False lets a reader look at
  // the bytes where librdkafka holds them (the quick look before anything is copied); true makes
  // it copy the message and Decode it before any condition looks at it.
  virtual bool Rewrites(std::string_view key, std::string_view value) const = 0;
  // Makes a copied message's key and value what is shown of them.
  virtual void Decode(kafka::Message& message) const = 0;
  // What the key and value of a message with these bytes are shown as, without copying the
  // message: the quick look a search's conditions take on the reading thread, so that only the
  // messages that may pass are copied. False when neither is rewritten (the strings untouched).
  // This one decodes a copy of the two.
  virtual bool Show(std::string_view key, std::string_view value, std::string& key_shown,
                    std::string& value_shown) const;
};

// The bytes as they came: rewrites nothing.
std::shared_ptr<const Decoder> AsText();

}  // namespace zq::modules
