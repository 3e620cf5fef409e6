#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "utils/json.hpp"
#include "utils/texts.hpp"

namespace zq {

void ConfigController(Registry& registry, Program& program) {
  config::Config& config = program.config;
  registry.Define("GetConfig", 0, [&config](auto) { return Value(ToJsonText(config.ConfigJson())); });
  registry.Define("SetSkin", 1, [&](auto args) {
    return registry.Reply(config.SetSkin(args[0]), [] { return ToValue(1); });
  });
  // The interface's language: "zh" or "en" ("zh" while the configuration is not loaded).
  registry.Define("GetLanguage", 0, [&config](auto) {
    return Value(config.General() ? config.General()->Language : std::string("zh"));
  });
  registry.Define("SetLanguage", 1, [&](auto args) {
    auto set = config.SetLanguage(args[0]);
    if (set) text::Use(args[0]);
    return registry.Reply(std::move(set), [] { return ToValue(1); });
  });
  // An imported file may bring a language, which the native texts follow as the page does.
  registry.Define("InputConfig", 1, [&](auto args) {
    auto imported = config.InputConfig(args[0]);
    if (imported && config.General()) text::Use(config.General()->Language);
    return registry.Reply(std::move(imported), [] { return ToValue(1); });
  });
  registry.Define("OutputConfig", 1, [&](auto args) {
    return registry.Reply(config.OutputConfig(args[0]), [] { return ToValue(1); });
  });
}

}  // namespace zq
