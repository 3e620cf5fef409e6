#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "modules/browse.hpp"
#include "modules/groups.hpp"
#include "utils/json.hpp"
#include "utils/texts.hpp"

namespace zq {

namespace {

Value One() { return ToValue(1); }
Value Text(const std::string& text) { return ToValue(text); }

}  // namespace

void ConnectController(Registry& registry, Program& program) {
  config::Config& config = program.config;
  modules::Connections& connections = program.connections;
  registry.Define("GetConnectList", 0,
                  [&config](auto) { return Value(ToJsonText(config.ConnectListJson())); });
  registry.Define("OpenConnect", 1, [&connections](auto args) {
    connections.OpenConnect(args[0]);
    return One();
  });
  registry.Define("CloseConnect", 1, [&connections](auto args) {
    connections.CloseConnect(args[0]);
    return One();
  });
  registry.Define("GetConnectInfo", 1, [&config](auto args) {
    return Text(ToJsonText(nlohmann::json(config.GetConnectInfoByFile(args[0]))));
  });
  registry.Define("DeleteConnect", 1, [&](auto args) {
    return registry.Reply(connections.DeleteConnect(args[0]), One);
  });
  registry.Define("GetTopics", 1, [&](auto args) {
    return registry.Reply(modules::GetTopics(connections, args[0]), Text);
  });
  registry.Define("GetBrokers", 1, [&](auto args) {
    return registry.Reply(modules::GetBrokers(connections, args[0]), Text);
  });
  registry.Define("GetGroups", 1, [&](auto args) {
    return registry.Reply(modules::GetGroups(connections, args[0]), Text);
  });
  registry.Define("GetConnectConfig", 1, [&](auto args) {
    return registry.Reply(connections.GetConnectConfig(args[0]), Text);
  });
  registry.Define("GetPartitions", 2, [&](auto args) {
    return registry.Reply(modules::GetPartition(connections, args[0], args[1]),
                          [](const auto& rows) { return Text(ToJsonText(modules::ToJson(rows))); });
  });
  // One group's state, members, and per partition its committed and end offsets and lag.
  registry.Define("GetGroup", 2, [&](auto args) {
    return registry.Reply(modules::GetGroup(connections, args[0], args[1]), [](const auto& detail) {
      return Text(ToJsonText(modules::ToJson(detail)));
    });
  });
  registry.Define("GetTopicConfig", 2, [&](auto args) {
    return registry.Reply(modules::GetTopicConfig(connections, args[0], args[1]), Text);
  });
  registry.Define("CloseRole", 1, [&](auto args) {
    return registry.Reply(program.CloseRole(args[0]), [] { return ToValue(); });
  });
  // The page lists a new topic only when this answers 1, so it knows the topic exists.
  registry.Define("CreateTopic", 2, [&](auto args) {
    return registry.Reply(modules::CreateTopic(connections, args[0], args[1]), One);
  });
  registry.Define("CreateConnect", 2, [&](auto args) {
    return registry.Reply(connections.CreateConnect(args[0], args[1]), Text);
  });
  // Tries the dialog's settings in the background; the page hears of it through
  // CB_testConnect(1|0, text), with a third argument, the request, when the page named the try.
  registry.Define("TestConnect", 2, [&](auto args) {
    const std::string request = args.size() > 2 ? args[2] : std::string();
    return registry.Reply(connections.TestConnect(args[0], args[1], request), One);
  }, 1);
  // DiagnoseConnect({"request", "connection", "form"}) -> {"request"}: the connection doctor runs
  // in the background on the dialog's form (as TestConnect takes it) or, when the form is absent
  // or null, on the saved connection; the page hears of it through CB_doctorStep and
  // CB_doctorEnd (PageOpenSink). A newer run abandons the one before.
  registry.Define("DiagnoseConnect", 1, [&](auto args) {
    const nlohmann::json json = nlohmann::json::parse(args[0], nullptr, false);
    if (!json.is_object()) {
      return registry.ErrorReply(text::Say(text::Id::kDoctorBadRequest, {args[0]}));
    }
    const std::string request = StringField(json, "request");
    std::optional<std::string> form;
    if (auto found = json.find("form"); found != json.end() && !found->is_null()) {
      if (!found->is_object()) {
        return registry.ErrorReply(text::Say(text::Id::kDoctorBadRequest, {"form"}));
      }
      form = found->dump();
    }
    return registry.Reply(
        program.connections.DiagnoseConnect(request, StringField(json, "connection"), form),
        [&request] { return Text(ToJsonText(nlohmann::ordered_json{{"request", request}})); });
  });
  // The saved security of a connection for its dialog, never a password.
  registry.Define("GetConnectSecurity", 1, [&config](auto args) {
    auto saved = config.FindSavedConnect(args[0]);
    return Text(ToJsonText(config::ToJson(saved ? saved->Security : SecurityStruct{})));
  });
  // The saved schema registry of a connection for its dialog ({"Url","User","CaFile",
  // "VerifyHost"}, an empty Url when it has none), never its password.
  registry.Define("GetConnectRegistry", 1, [&config](auto args) {
    auto saved = config.FindSavedConnect(args[0]);
    return Text(ToJsonText(config::ToJson(saved ? saved->Registry : RegistryStruct{})));
  });
  // {"<id>": {"Secured": true, "ReadOnly": true}, ...}: what the connection list marks.
  registry.Define("GetConnectMarks", 0,
                  [&config](auto) { return Text(ToJsonText(config.ConnectMarksJson())); });
  // The passwords the page must ask for before it opens the connection, as a JSON array.
  registry.Define("GetMissingSecrets", 1, [&connections](auto args) {
    return Text(ToJsonText(nlohmann::json(connections.MissingSecrets(args[0]))));
  });
  registry.Define("SetSessionSecret", 3, [&](auto args) {
    return registry.Reply(connections.SetSessionSecret(args[0], args[1], args[2]), One);
  });
}

}  // namespace zq
