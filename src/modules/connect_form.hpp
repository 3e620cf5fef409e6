#pragma once
// The connection dialog's fields as CreateConnect receives them.

#include <map>
#include <string>
#include <string_view>

namespace zq::modules {

// The dialog's JSON as a map of its text members; anything that is not a JSON object gives an
// empty map, a member that is not a text the empty text.
std::map<std::string, std::string> ReadConnectForm(std::string_view form_json);

}  // namespace zq::modules
