#include "config/config.hpp"
#include "controller/json.hpp"
#include "controller/registry.hpp"

namespace zq {

void ConnectController(Registry& registry) {
  registry.Define("GetConnectList", 0,
                  [](auto) { return Value(ToJsonText(config::ConnectListJson())); });
}

}  // namespace zq
