#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

// The JSON text the pages receive; bytes that are not valid UTF-8 become U+FFFD.
template <class Json>
std::string ToJsonText(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zq
