#include "config/config.hpp"
#include "utils/json.hpp"
#include "controller/registry.hpp"

namespace zq {

void ConfigController(Registry& registry) {
  registry.Define("GetConfig", 0, [](auto) { return Value(ToJsonText(config::ConfigJson())); });
  registry.Define("SetSkin", 1, [](auto args) {
    return Reply(config::SetSkin(args[0]), [] { return ToValue(1); });
  });
  registry.Define("InputConfig", 1, [](auto args) {
    return Reply(config::InputConfig(args[0]), [] { return ToValue(1); });
  });
  registry.Define("OutputConfig", 1, [](auto args) {
    return Reply(config::OutputConfig(args[0]), [] { return ToValue(1); });
  });
}

}  // namespace zq
