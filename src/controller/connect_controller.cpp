#include "config/config.hpp"
#include "utils/json.hpp"
#include "controller/registry.hpp"
#include "modules/browse.hpp"
#include "modules/connect.hpp"
#include "modules/message_tools.hpp"

namespace zq {

namespace {

Value One() { return ToValue(1); }
Value Text(const std::string& text) { return ToValue(text); }

}  // namespace

void ConnectController(Registry& registry) {
  registry.Define("GetConnectList", 0,
                  [](auto) { return Value(ToJsonText(config::ConnectListJson())); });
  registry.Define("OpenConnect", 1, [](auto args) {
    modules::OpenConnect(args[0]);
    return One();
  });
  registry.Define("CloseConnect", 1, [](auto args) {
    modules::CloseConnect(args[0]);
    return One();
  });
  registry.Define("GetConnectInfo", 1, [](auto args) {
    return Text(ToJsonText(nlohmann::json(config::GetConnectInfoByFile(args[0]))));
  });
  registry.Define("DeleteConnect", 1,
                  [](auto args) { return Reply(modules::DeleteConnect(args[0]), One); });
  registry.Define("GetTopics", 1,
                  [](auto args) { return Reply(modules::GetTopics(args[0]), Text); });
  registry.Define("GetBrokers", 1,
                  [](auto args) { return Reply(modules::GetBrokers(args[0]), Text); });
  registry.Define("GetGroups", 1,
                  [](auto args) { return Reply(modules::GetGroups(args[0]), Text); });
  registry.Define("GetConnectConfig", 1,
                  [](auto args) { return Reply(modules::GetConnectConfig(args[0]), Text); });
  registry.Define("GetPartitions", 2, [](auto args) {
    return Reply(modules::GetPartition(args[0], args[1]),
                 [](const auto& rows) { return Text(ToJsonText(modules::ToJson(rows))); });
  });
  registry.Define("CloseRole", 1,
                  [](auto args) { return Reply(modules::CloseRole(args[0]), [] { return ToValue(); }); });
  // The page lists a new topic only when this answers 1, so it knows the topic exists.
  registry.Define("CreateTopic", 2,
                  [](auto args) { return Reply(modules::CreateTopic(args[0], args[1]), One); });
  registry.Define("CreateConnect", 2,
                  [](auto args) { return Reply(modules::CreateConnect(args[0], args[1]), Text); });
}

}  // namespace zq
