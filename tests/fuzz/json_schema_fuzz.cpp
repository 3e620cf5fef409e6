// JSON Schema documents and values from any bytes: a schema, a zero byte, a schema it may refer to
// as "other.json", a zero byte, then a value. A schema either makes a codec or fails cleanly; a
// value is either refused with a reason or written out as JSON that reads back to the same value,
// and that the codec shows as it came.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/schema_codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  auto second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string schema(input.substr(0, first));
  const std::string other(input.substr(first + 1, second - first - 1));
  const std::string_view value = input.substr(second + 1);

  auto codec = zq::modules::MakeJsonSchemaCodec(schema, {{"other.json", other}});
  if (!codec) return 0;
  auto written = (*codec)->FromJson(value);
  if (!written) {
    if (written.error().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  auto back = nlohmann::json::parse(*written, nullptr, false);
  auto given = nlohmann::json::parse(value, nullptr, false);
  if (back.is_discarded() || given.is_discarded() || back != given) {
    std::fprintf(stderr, "written %s\n", written->c_str());
    std::abort();
  }
  auto shown = (*codec)->ToJson(*written);
  if (!shown || *shown != *written) std::abort();
  return 0;
}
