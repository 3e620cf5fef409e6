// Avro schemas and payloads from any bytes. The first byte chooses what the rest is:
// - 0: a schema, then a zero byte and a payload for it: the schema must compile or fail cleanly;
// - 1 to 3: a payload of one of the fixed schemas (a linked list that refers to itself, a record
//   of every type and logical type, a union of named branches).
// Whatever a payload reads to must write back to bytes that read to the same JSON value (a map's
// keys may come back in another order), except where JSON cannot hold what the bytes say: a map
// that has a key twice (JSON keeps one) and a string that is not UTF-8 (the reader passes its
// bytes on as they are; JSON text cannot carry them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/schema_codecs.hpp"

namespace {

using zq::modules::SchemaCodec;

const char* const kSchemas[] = {
    R"({"type":"record","name":"N","fields":[{"name":"next","type":["null","N"]}]})",
    R"({"type":"record","name":"All","namespace":"zq.fuzz","fields":[
      {"name":"n","type":"null"},
      {"name":"b","type":"boolean"},
      {"name":"i","type":"int"},
      {"name":"l","type":"long"},
      {"name":"f","type":"float"},
      {"name":"d","type":"double"},
      {"name":"by","type":"bytes"},
      {"name":"s","type":"string"},
      {"name":"e","type":{"type":"enum","name":"Colour","symbols":["RED","GREEN","BLUE"]}},
      {"name":"fx","type":{"type":"fixed","name":"Four","size":4}},
      {"name":"a","type":{"type":"array","items":"long"}},
      {"name":"m","type":{"type":"map","values":["null","string"]}},
      {"name":"u","type":["null","int","string","Colour"]},
      {"name":"date","type":{"type":"int","logicalType":"date"}},
      {"name":"tms","type":{"type":"int","logicalType":"time-millis"}},
      {"name":"tus","type":{"type":"long","logicalType":"time-micros"}},
      {"name":"tsms","type":{"type":"long","logicalType":"timestamp-millis"}},
      {"name":"tsus","type":{"type":"long","logicalType":"timestamp-micros"}},
      {"name":"ltms","type":{"type":"long","logicalType":"local-timestamp-millis"}},
      {"name":"ltus","type":{"type":"long","logicalType":"local-timestamp-micros"}},
      {"name":"dec","type":{"type":"bytes","logicalType":"decimal","precision":20,"scale":4}},
      {"name":"fdec","type":{"type":"fixed","name":"Money","size":8,"logicalType":"decimal","precision":18,"scale":2}},
      {"name":"uuid","type":{"type":"string","logicalType":"uuid"}}]})",
    R"([{"type":"record","name":"A","fields":[{"name":"x","type":"int"}]},
        {"type":"record","name":"B","fields":[{"name":"x","type":"string"},
          {"name":"tail","type":{"type":"array","items":["A","B"]}}]},
        "double", {"type":"map","values":"boolean"}])",
};

const SchemaCodec& Fixed(std::size_t i) {
  static std::shared_ptr<const SchemaCodec> codecs[std::size(kSchemas)];
  if (!codecs[i]) {
    auto made = zq::modules::MakeAvroCodec(kSchemas[i], {});
    if (!made) {
      std::fprintf(stderr, "fixed schema %zu: %s\n", i, made.error().c_str());
      std::abort();
    }
    codecs[i] = *made;
  }
  return *codecs[i];
}

bool Utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t point = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      point = point << 6 | (t & 0x3F);
    }
    if ((n == 2 && point < 0x80) || (n == 3 && point < 0x800) || (n == 4 && point < 0x10000) ||
        point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Whether some object of the JSON text names a key twice.
bool RepeatsKey(const std::string& text) {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  nlohmann::json::parser_callback_t note = [&](int, nlohmann::json::parse_event_t event,
                                               nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    else if (event == Event::object_end) open.pop_back();
    else if (event == Event::key && !open.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  (void)nlohmann::json::parse(text, note, false);
  return repeated;
}

void RoundTrip(const SchemaCodec& codec, std::string_view payload) {
  auto text = codec.ToJson(payload);
  if (!text) return;
  if (!Utf8(*text)) return;
  if (nlohmann::json::parse(*text, nullptr, false).is_discarded()) {
    std::fprintf(stderr, "not JSON: %s\n", text->c_str());
    std::abort();
  }
  if (RepeatsKey(*text)) return;
  auto bytes = codec.FromJson(*text);
  if (!bytes) {
    std::fprintf(stderr, "%s does not write back: %s\n", text->c_str(), bytes.error().c_str());
    std::abort();
  }
  // The same value: a map's keys may come back in another order.
  auto again = codec.ToJson(*bytes);
  if (!again || nlohmann::json::parse(*again, nullptr, false) != nlohmann::json::parse(*text)) {
    std::fprintf(stderr, "%s reads back as %s\n", text->c_str(),
                 again ? again->c_str() : again.error().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t choice = data[0] % (std::size(kSchemas) + 1);
  if (choice == 0) {
    auto zero = rest.find('\0');
    std::string schema(rest.substr(0, zero));
    auto codec = zq::modules::MakeAvroCodec(schema, {});
    if (codec && zero != std::string_view::npos) RoundTrip(**codec, rest.substr(zero + 1));
    return 0;
  }
  RoundTrip(Fixed(choice - 1), rest);
  return 0;
}
