#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

// The JSON text the pages receive; bytes that are not valid UTF-8 become U+FFFD.
template <class Json>
std::string ToJsonText(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The one JSON object a native function takes: its text parsed, or an empty object for anything
// else (so that every field then reads as missing and gets its default or its refusal).
inline nlohmann::json ArgumentObject(const std::string& text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A text field of such an object; empty when it is missing or not a text.
inline std::string StringField(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace zq
