// The native functions of the other writes to topics and groups. Each takes one JSON object and
// answers JSON; a failure is an error message, as for the other functions.
//   GroupDeleteOffsets({"connection", "group", "topic"})
//       -> {"partitions": [{"topic", "partition", "error" ("" when done)}...]}
//   GroupDelete({"connection", "group"}) -> {}
//   TopicDelete({"connection", "topic", "confirm" (the topic's name, typed again)}) -> {}
//   TopicAddPartitions({"connection", "topic", "count"}) -> {"before", "after"}
//   TopicEmptyPreview({"request", "connection", "topic", "partition" (absent or -1: all),
//                      "offset" (absent or null: each partition's newest)})
//       -> {"request", "topic", "rows": [{"partition", "oldest", "newest", "to", "removes",
//          "clamped"}...], "total"}
//   TopicEmptyApply({"request"}) -> {"partitions": [{"partition", "low", "error"}...]}
//   TopicSettingCheck({"connection", "topic", "name", "value"}) -> {}
//   TopicSettingApply({"connection", "topic", "name", "value"})
//       -> {"before", "after"} (null where the cluster gives no value)

#include <cmath>
#include <nlohmann/json.hpp>

#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "utils/json.hpp"
#include "utils/texts.hpp"

namespace zq {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A whole number the page sent as a number (5 or 5.0) or as digits; nothing otherwise.
std::optional<std::int64_t> Whole(const json& value) {
  // Covers signed and unsigned JSON integers, so a negative number such as -1 comes through here,
  // though the digit text below has no room for a sign.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bound lies just under 2^53, up to which a double holds each whole number exactly, so the
    // cast neither overflows nor rounds. 5.0 passes; 5.5 fails because trunc gives 5; NaN and the
    // infinities are stopped by isfinite.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // At most 15 digits fit easily in 64 bits, so stoll cannot throw on overflow, and the digit
    // test keeps it from seeing text it would reject. "012" gives 12; "-1", "+5", " 5" and the
    // empty text give nothing.
    if (!text.empty() && text.size() < 16 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(text);
    }
  }
  return std::nullopt;
}

// Keeps no value (null) apart from an empty value (""), which a setting may really have.
ordered_json Optional(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The answer of the writes that have nothing to tell beyond success; still a JSON object, so the
// page can parse each reply the same way.
Value Empty() { return ToValue(std::string("{}")); }

}  // namespace

// Each handler reads its fields from the one JSON argument, calls program.writes and lets Reply
// turn the outcome into JSON or an error message. The handlers hold both parameters by reference,
// so registry and program must live as long as the handlers can be called.
void ClusterWritesController(Registry& registry, Program& program) {
  registry.Define("GroupDeleteOffsets", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    return registry.Reply(
        program.writes.DeleteGroupOffsets(StringField(request, "connection"), StringField(request, "group"),
                                          StringField(request, "topic")),
        [](const std::vector<kafka::PartitionOutcome>& outcomes) {
          ordered_json answer;
          // Set to an array before the loop, so that no outcomes give [] rather than null.
          answer["partitions"] = ordered_json::array();
          for (const auto& p : outcomes) {
            // A partition that failed does not fail the call: its error travels in its own row,
            // and the caller has to look at each row.
            answer["partitions"].push_back(
                {{"topic", p.topic}, {"partition", p.partition}, {"error", p.error}});
          }
          return ToValue(ToJsonText(answer));
        });
  });
  registry.Define("GroupDelete", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    return registry.Reply(
        program.writes.DeleteGroup(StringField(request, "connection"), StringField(request, "group")), Empty);
  });
  registry.Define("TopicDelete", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    // The typed name is not compared in this handler; it goes down beside the topic as it came.
    return registry.Reply(program.writes.DeleteTopic(StringField(request, "connection"),
                                                     StringField(request, "topic"),
                                                     StringField(request, "confirm")),
                          Empty);
  });
  registry.Define("TopicAddPartitions", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    // The contains test comes first because operator[] on a json that may change would insert the
    // absent key. 12, 12.0 and "12" all give 12; 1.5 and "abc" give nothing and go on as -1.
    auto count = request.contains("count") ? Whole(request["count"]) : std::nullopt;
    // A count that is no whole number is refused as one not larger than today's, which says so.
    return registry.Reply(
        program.writes.AddPartitions(StringField(request, "connection"), StringField(request, "topic"),
                                     count.value_or(-1)),
        [](const modules::PartitionCounts& counts) {
          ordered_json answer;
          answer["before"] = counts.before;
          answer["after"] = counts.after;
          return ToValue(ToJsonText(answer));
        });
  });
  registry.Define("TopicEmptyPreview", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    // Stands for all partitions, and stays so when the field is absent or null.
    std::int32_t partition = -1;
    if (auto found = request.find("partition"); found != request.end() && !found->is_null()) {
      auto whole = Whole(*found);
      // Whole() reads no sign: -1 comes as an integer.
      if (found->is_number_integer()) whole = found->get<std::int64_t>();
      // The range is checked while the number still has 64 bits: 2147483648 is refused here, where
      // the narrowing below would turn it into another partition number. -1 is the one negative
      // let through.
      if (!whole || *whole < -1 || *whole > INT32_MAX) {
        return registry.ErrorReply(text::Say(text::Id::kWritesBadRequest, {"partition"}));
      }
      partition = static_cast<std::int32_t>(*whole);
    }
    // Left unset for each partition's newest offset; no number could stand for that as plainly,
    // since 0 is a real offset.
    std::optional<std::int64_t> offset;
    if (auto found = request.find("offset"); found != request.end() && !found->is_null()) {
      // Stricter than the partition: 5.0 and "5" are refused. Treating them as absent would
      // silently mean the newest offset and so empty far more than was asked.
      if (!found->is_number_integer()) {
        return registry.ErrorReply(text::Say(text::Id::kWritesBadRequest, {"offset"}));
      }
      offset = found->get<std::int64_t>();
    }
    // Echoed in the answer, and the only thing TopicEmptyApply is given later, so the page has to
    // send the same name again.
    const std::string name = StringField(request, "request");
    return registry.Reply(
        program.writes.EmptyPreview(name, StringField(request, "connection"), StringField(request, "topic"),
                                    partition, offset),
        [&](const modules::EmptyPlan& plan) {
          ordered_json answer;
          answer["request"] = name;
          answer["topic"] = plan.topic;
          answer["rows"] = ordered_json::array();
          // Sums what the rows remove: rows removing 10, 0 and 5 give 15, and a plan without rows
          // gives 0.
          std::int64_t total = 0;
          for (const auto& row : plan.rows) {
            answer["rows"].push_back({{"partition", row.partition},
                                      {"oldest", row.oldest},
                                      {"newest", row.newest},
                                      {"to", row.to},
                                      {"removes", row.Removes()},
                                      {"clamped", row.clamped}});
            total += row.Removes();
          }
          answer["total"] = total;
          return ToValue(ToJsonText(answer));
        });
  });
  registry.Define("TopicEmptyApply", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    // Carries no topic, partition or offset: what is emptied rests on the plan previewed under
    // this name, so the preview has to come first.
    return registry.Reply(program.writes.EmptyApply(StringField(request, "request")),
                          [](const std::vector<kafka::RecordsOutcome>& outcomes) {
                            ordered_json answer;
                            answer["partitions"] = ordered_json::array();
                            for (const auto& p : outcomes) {
                              // As with group offsets, each partition reports its own error, so
                              // some may be emptied while others are not.
                              answer["partitions"].push_back(
                                  {{"partition", p.partition}, {"low", p.low}, {"error", p.error}});
                            }
                            return ToValue(ToJsonText(answer));
                          });
  });
  registry.Define("TopicSettingCheck", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    // Takes the same four fields as TopicSettingApply, so the page can send one object first to
    // the check and then to the change.
    return registry.Reply(
        program.writes.CheckSetting(StringField(request, "connection"), StringField(request, "topic"),
                                    StringField(request, "name"), StringField(request, "value")),
        Empty);
  });
  registry.Define("TopicSettingApply", 1, [&registry, &program](auto args) {
    json request = ArgumentObject(args[0]);
    return registry.Reply(
        program.writes.ApplySetting(StringField(request, "connection"), StringField(request, "topic"),
                                    StringField(request, "name"), StringField(request, "value")),
        [](const modules::SettingChange& change) {
          ordered_json answer;
          // Both sides go through Optional, so a setting that had no value before shows null there
          // and its new text in "after".
          answer["before"] = Optional(change.before);
          answer["after"] = Optional(change.after);
          return ToValue(ToJsonText(answer));
        });
  });
}

}  // namespace zq
