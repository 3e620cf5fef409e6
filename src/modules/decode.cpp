#include "modules/decode.hpp"

namespace zq::modules {

namespace {

class Text final : public Decoder {
 public:
  bool Rewrites(std::string_view, std::string_view) const override { return false; }
  void Decode(kafka::Message&) const override {}
};

}  // namespace

std::shared_ptr<const Decoder> AsText() {
  static const auto text = std::make_shared<const Text>();
  return text;
}

}  // namespace zq::modules
