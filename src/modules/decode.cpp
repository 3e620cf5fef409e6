/*
 * Supplies the pass-through decoder and the default preview, which asks Rewrites first and runs
 * Decode on a scratch message just when the answer is true.
 */
#include "modules/decode.hpp"

namespace zq::modules {

namespace {

class Text final : public Decoder {
 public:
  bool Rewrites(std::string_view, std::string_view) const override { return false; }
  void Decode(kafka::Message&) const override {}
};

}  // namespace

bool Decoder::Show(std::string_view key, std::string_view value, std::string& key_shown,
                   std::string& value_shown) const {
  if (!Rewrites(key, value)) return false;
  kafka::Message message;
  message.key.assign(key);
  message.value.assign(value);
  Decode(message);
  key_shown = std::move(message.key);
  value_shown = std::move(message.value);
  return true;
}

std::shared_ptr<const Decoder> AsText() {
  // One stateless instance serves every caller; the function static is initialised once even when
  // threads race here.
  static const auto text = std::make_shared<const Text>();
  return text;
}

}  // namespace zq::modules
