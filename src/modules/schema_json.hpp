#pragma once
// Writing decoded values as JSON text, piece by piece, as the schema codecs read them: quicker
// than building a document first, which a search over a million values would pay for each one.

#include <string>
#include <string_view>

namespace zq::modules {

// `text` as a JSON string, quoted; control characters escaped, other bytes as they are.
void AppendJsonString(std::string& out, std::string_view text);
// `bytes` in standard base64 with padding.
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace zq::modules
