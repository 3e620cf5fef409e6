/*
 * Flattens one level of a JSON object into a string map, keeping a member's key even when its
 * value is dropped.
 */
#include "modules/connect_form.hpp"

#include <nlohmann/json.hpp>

namespace zq::modules {

std::map<std::string, std::string> ReadConnectForm(std::string_view form_json) {
  std::map<std::string, std::string> form;
  // With exceptions turned off, malformed input parses to a discarded value, which is not an
  // object.
  auto json = nlohmann::json::parse(form_json, nullptr, false);
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      form[key] = value.is_string() ? value.get<std::string>() : "";
    }
  }
  return form;
}

}  // namespace zq::modules
