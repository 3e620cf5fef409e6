// The native functions of group offset resets. Each takes one JSON object and answers JSON; a
// failure is an error message, as for the other functions.
//   GroupResetPreview({"request", "connection", "group", "topic", "partitions": [..],
//                      "to": {"kind": "oldest"|"newest"|"time"|"offset"|"shift", "value"}})
//       -> the plan: {"request", "group", "rows": [{"topic", "partition", "now" (null: none),
//          "next" (null: removed), "oldest", "newest", "lagAfter", "clamped"}...]}
//   GroupUndoPreview({"request", "connection", "snapshot"})  -> the same, for an undo
//   GroupResetApply({"request"}) -> {"snapshot", "partitions": [{"topic", "partition", "error"}]}
//   GroupResetSnapshots({"connection", "group"}) -> [{"name", "group", "time", "partitions"}...]

#include <filesystem>
#include <nlohmann/json.hpp>

#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "utils/json.hpp"
#include "utils/texts.hpp"

namespace zq {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads the "to" object into a kind and a number. Each failure names the path of the field at
// fault ("to", "to.kind", "to.value"), so the page's message points at the right input.
Result<modules::ResetTo> ReadTarget(const json& request) {
  using Kind = modules::ResetTo::Kind;
  // Built once, on the first call, and only read afterwards. Keys match exactly, so "Oldest" is
  // refused.
  static const std::map<std::string, Kind> kinds = {{"oldest", Kind::kOldest},
                                                    {"newest", Kind::kNewest},
                                                    {"time", Kind::kTime},
                                                    {"offset", Kind::kOffset},
                                                    {"shift", Kind::kShift}};
  auto to = request.find("to");
  // The end test must stand first, since the iterator may not be dereferenced when the field is
  // absent.
  if (to == request.end() || !to->is_object()) return Fail(text::Say(text::Id::kSearchBadRequest, {"to"}));
  auto kind = kinds.find(StringField(*to, "kind"));
  if (kind == kinds.end()) return Fail(text::Say(text::Id::kSearchBadRequest, {"to.kind"}));
  // The 0 stays for oldest and newest, which need no number; a "value" sent with them is ignored.
  modules::ResetTo target{kind->second, 0};
  if (kind->second != Kind::kOldest && kind->second != Kind::kNewest) {
    auto value = to->find("value");
    // Negative integers pass, so {"kind": "shift", "value": -5} gives -5, while 5.0 and "5" are
    // refused.
    if (value == to->end() || !value->is_number_integer()) {
      return Fail(text::Say(text::Id::kSearchBadRequest, {"to.value"}));
    }
    target.value = value->get<std::int64_t>();
  }
  return target;
}

// An absent "partitions" and an empty array both leave the list empty; null is not an array and is
// refused.
Result<modules::ResetScope> ReadScope(const json& request) {
  modules::ResetScope scope{StringField(request, "topic"), {}};
  if (auto partitions = request.find("partitions"); partitions != request.end()) {
    if (!partitions->is_array()) return Fail(text::Say(text::Id::kSearchBadRequest, {"partitions"}));
    for (const auto& partition : *partitions) {
      // The type is tested before get, which throws on a string, and the range before the
      // narrowing to 32 bits below. One bad entry refuses the whole request: [0, 3, -1] fails with
      // "partitions: -1" and no shortened list goes on.
      if (!partition.is_number_integer() || partition.get<std::int64_t>() < 0 ||
          partition.get<std::int64_t>() > INT32_MAX) {
        return Fail(text::Say(text::Id::kSearchBadRequest, {"partitions: " + partition.dump()}));
      }
      scope.partitions.push_back(partition.get<std::int32_t>());
    }
  }
  return scope;
}

// Shared by the reset and the undo preview, so the page reads both plans with the same code.
ordered_json PlanJson(const std::string& request, const modules::ResetPlan& plan) {
  ordered_json json;
  json["request"] = request;
  json["group"] = plan.group;
  json["rows"] = ordered_json::array();
  for (const auto& row : plan.rows) {
    ordered_json item;
    item["topic"] = row.topic;
    item["partition"] = row.partition;
    // A negative offset marks a partition where the group has none committed; the page gets null
    // instead of a number it might show.
    item["now"] = row.now < 0 ? ordered_json(nullptr) : ordered_json(row.now);
    // A removed row has no next offset, and so no lag after it either: both become null, whatever
    // numbers the row holds.
    item["next"] = row.remove ? ordered_json(nullptr) : ordered_json(row.next);
    item["oldest"] = row.oldest;
    item["newest"] = row.newest;
    item["lagAfter"] = row.remove ? ordered_json(nullptr) : ordered_json(row.LagAfter());
    item["clamped"] = row.clamped;
    json["rows"].push_back(std::move(item));
  }
  return json;
}

}  // namespace

// A reset takes two calls: a preview passes the request name to program.resets along with the
// details, and GroupResetApply later passes that name alone. The handlers keep references to
// registry and program, which must outlive them.
void GroupResetController(Registry& registry, Program& program) {
  registry.Define("GroupResetPreview", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    auto to = ReadTarget(request);
    // Target and scope are both checked before program.resets is reached, so a malformed request
    // plans nothing; when both are wrong, the page hears of the target first.
    if (!to) return registry.ErrorReply(to.error());
    auto scope = ReadScope(request);
    if (!scope) return registry.ErrorReply(scope.error());
    const std::string name = StringField(request, "request");
    return registry.Reply(
        program.resets.Preview(name, StringField(request, "connection"), StringField(request, "group"), *scope, *to),
        [&](const modules::ResetPlan& plan) { return ToValue(ToJsonText(PlanJson(name, plan))); });
  });
  registry.Define("GroupUndoPreview", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    const std::string name = StringField(request, "request");
    // Answers a plan like any other, so the page can show an undo before it is applied.
    return registry.Reply(
        program.resets.PreviewUndo(name, StringField(request, "connection"), StringField(request, "snapshot")),
        [&](const modules::ResetPlan& plan) { return ToValue(ToJsonText(PlanJson(name, plan))); });
  });
  registry.Define("GroupResetApply", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    return registry.Reply(program.resets.Apply(StringField(request, "request")),
                          [](const modules::ResetOutcome& outcome) {
                            ordered_json json;
                            // Only the last part of the path is sent: "/a/b/c.json" becomes
                            // "c.json". The list of snapshots shortens its paths the same way, so
                            // the names can be compared.
                            json["snapshot"] = std::filesystem::path(outcome.snapshot).filename().string();
                            json["partitions"] = ordered_json::array();
                            for (const auto& p : outcome.partitions) {
                              // Errors are told per partition, so a reply that is no failure may
                              // still hold partitions that were not reset.
                              json["partitions"].push_back(
                                  {{"topic", p.topic}, {"partition", p.partition}, {"error", p.error}});
                            }
                            return ToValue(ToJsonText(json));
                          });
  });
  registry.Define("GroupResetSnapshots", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    return registry.Reply(
        program.resets.Snapshots(StringField(request, "connection"), StringField(request, "group")),
        [](const std::vector<modules::ResetSnapshot>& snapshots) {
          // Starts as an array, so a group without snapshots gives [] and not null.
          ordered_json json = ordered_json::array();
          for (const auto& s : snapshots) {
            json.push_back({{"name", std::filesystem::path(s.path).filename().string()},
                            {"group", s.group},
                            {"time", s.time_ms},
                            {"partitions", s.partitions}});
          }
          return ToValue(ToJsonText(json));
        });
  });
}

}  // namespace zq
