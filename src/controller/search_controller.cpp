// The searches' native functions. Each takes one JSON object and answers JSON; a failure is an
// error message, as for the other functions.
//   Search(request)                 -> the resolved state (see PageSearchSink); the search runs
//   SearchContinue({"request"})     -> the same, going on from where the last one stopped
//   SearchStop()                    -> 1 once the search has ended
//   SearchMessage({"partition", "offset"}) -> the loaded message as the viewer's bubble takes it
//   SearchExport({"path", "format": "values"|"jsonl"}) -> 1

#include <nlohmann/json.hpp>

#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "modules/messages.hpp"
#include "utils/json.hpp"
#include "utils/texts.hpp"

namespace zq {

void SearchController(Registry& registry, Program& program) {
  auto state = [](const modules::SearchState& s) { return ToValue(ToJsonText(SearchStateJson(s))); };
  registry.Define("Search", 1, [&registry, &program, state](auto args) {
    auto request = modules::ReadSearchRequest(args[0]);
    if (!request) return registry.ErrorReply(request.error());
    return registry.Reply(program.searches.Start(*request), state);
  });
  registry.Define("SearchContinue", 1, [&registry, &program, state](auto args) {
    nlohmann::json json = ArgumentObject(args[0]);
    return registry.Reply(program.searches.Continue(json.value("request", std::string())), state);
  });
  registry.Define("SearchStop", 0, [&program](auto) {
    program.searches.Stop();
    return ToValue(1);
  }, 1);
  registry.Define("SearchMessage", 1, [&registry, &program](auto args) {
    nlohmann::json json = ArgumentObject(args[0]);
    auto message = program.searches.LoadedMessage(json.value("partition", -1),
                                                  json.value("offset", std::int64_t{-1}));
    if (!message) return registry.ErrorReply(text::Say(text::Id::kNothingToExport));
    return ToValue(ToJsonText(modules::ToJson(modules::ToKafkaMsg(*message))));
  });
  registry.Define("SearchExport", 1, [&registry, &program](auto args) {
    nlohmann::json json = ArgumentObject(args[0]);
    auto format = json.value("format", std::string("values")) == "jsonl"
                      ? modules::ExportFormat::kJsonLines
                      : modules::ExportFormat::kValues;
    return registry.Reply(program.searches.Export(json.value("path", std::string()), format),
                          [] { return ToValue(1); });
  });
}

}  // namespace zq
