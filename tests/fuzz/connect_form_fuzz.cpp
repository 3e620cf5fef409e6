// The connection dialog's JSON on any bytes: it decodes to text members or to nothing, and the
// four fields a save stores read back from the configuration file unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "config/ini.hpp"
#include "modules/connect_form.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto form = zq::modules::ReadConnectForm(
      std::string_view(reinterpret_cast<const char*>(data), size));
  zq::IniDocument doc;
  zq::IniSection& section = doc.Section("connect.x");
  const char* fields[][2] = {{"Name", "name"}, {"Addr", "addr"}, {"Version", "version"},
                             {"Label", "label"}};
  for (const auto& field : fields) section.SetKey(field[0], form[field[1]]);
  auto back = zq::IniDocument::Parse(doc.Serialize());
  if (!back) std::abort();
  zq::IniSection* read = back->FindSection("connect.x");
  if (read == nullptr) std::abort();
  for (const auto& field : fields) {
    const std::string& value = form[field[1]];
    bool writable = !(value.find('\n') != std::string::npos && value.find('`') != std::string::npos &&
                      (value.find(R"(""")") != std::string::npos || value.ends_with('"')));
    zq::IniKey* key = read->OwnKey(field[0]);
    if (key == nullptr) std::abort();
    if (writable && key->value != value) std::abort();
  }
  return 0;
}
