// The INI reader on any bytes: it parses or refuses, and a parsed document written out reads
// back to the same text, unless it holds a value that no form of the file can carry (a line
// break, a backtick and a closing double quote or three double quotes: only a hand-made file with
// an unclosed quote gives one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ini.hpp"

namespace {

bool Writable(const std::string& value) {
  bool unwritable = value.find('\n') != std::string::npos && value.find('`') != std::string::npos &&
                    (value.find(R"(""")") != std::string::npos || value.ends_with('"'));
  return !unwritable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = zq::IniDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  for (const auto* section : doc->Sections()) {
    for (const auto& key : section->keys()) {
      if (!Writable(key.value)) return 0;
    }
  }
  std::string written = doc->Serialize();
  auto again = zq::IniDocument::Parse(written);
  if (!again) std::abort();                         // what we write must read back
  if (again->Serialize() != written) std::abort();  // and say the same
  return 0;
}
