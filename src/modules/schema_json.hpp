#pragma once
// Writing decoded values as JSON text, piece by piece, as the schema codecs read them: quicker
// than building a document first, which a search over a million values would pay for each one.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace zq::modules {

// `text` as a JSON string, quoted; control characters escaped, other bytes as they are.
void AppendJsonString(std::string& out, std::string_view text);
// `bytes` in standard base64 with padding.
void AppendBase64(std::string& out, std::string_view bytes);

// A value given as JSON text to be written with a schema. One nested deeper than kMaxValueDepth is
// refused while it is read: writing it, or naming it in an error, would follow it down the stack.
Result<nlohmann::json> ParseValueToWrite(std::string_view text);

}  // namespace zq::modules
