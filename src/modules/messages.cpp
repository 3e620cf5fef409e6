/*
 * Turns Kafka messages into the rows and JSON that the pages show, and consumer errors into their
 * text. A message becomes a KafkaMsg, by copy or by move, and one of two JSON forms is built from
 * it. Both forms share the step that adds the schema, which comes last and only when there is one.
 */
#include "modules/messages.hpp"
#include "utils/texts.hpp"

#include <ctime>
#include <utility>

namespace zq::modules {

std::string FormatTimestamp(std::int64_t milliseconds) {
  if (milliseconds < 0) return "";
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

namespace {

// Rows of values that were not decoded keep the form they always had.
void AddSchema(nlohmann::ordered_json& json, const KafkaMsg& message) {
  if (message.Schema.empty()) return;
  // The false turns off exceptions: a schema that is not valid JSON comes back discarded, and the
  // row goes out without it.
  auto schema = nlohmann::ordered_json::parse(message.Schema, nullptr, false);
  if (!schema.is_discarded()) json["Schema"] = std::move(schema);
}

}  // namespace

KafkaMsg ToKafkaMsg(const kafka::Message& message) {
  return {message.offset, message.partition, FormatTimestamp(message.timestamp_ms), message.key,
          message.value, message.headers, message.schema};
}

// For callers done with the message: key, value, headers and schema are moved rather than copied,
// which matters for large values. The order must match KafkaMsg's fields, as in the copying
// overload.
KafkaMsg ToKafkaMsg(kafka::Message&& message) {
  return {message.offset, message.partition, FormatTimestamp(message.timestamp_ms),
          std::move(message.key), std::move(message.value), std::move(message.headers),
          std::move(message.schema)};
}

nlohmann::ordered_json ToJson(const KafkaMsg& message) {
  nlohmann::ordered_json json;
  json["Offset"] = message.Offset;
  json["Partition"] = message.Partition;
  json["Timestamp"] = message.Timestamp;
  json["Key"] = message.Key;
  json["Value"] = message.Value;
  // Rows of messages without headers keep the form they always had.
  if (!message.Headers.empty()) {
    // ordered_json keeps its members in a vector, so adding another key to json could leave this
    // reference dangling; the schema is added only after the loop.
    auto& headers = json["Headers"] = nlohmann::ordered_json::array();
    for (const auto& header : message.Headers) {
      nlohmann::ordered_json item;
      item["Name"] = header.name;
      // An absent header value becomes null, while an empty one stays "".
      item["Value"] = header.value ? nlohmann::ordered_json(*header.value) : nullptr;
      headers.push_back(std::move(item));
    }
  }
  AddSchema(json, message);
  return json;
}

// Unlike ToJson, this puts Key first and leaves the headers out.
nlohmann::ordered_json ToConsumerJson(const KafkaMsg& message) {
  nlohmann::ordered_json json;
  json["Key"] = message.Key;
  json["Offset"] = message.Offset;
  json["Partition"] = message.Partition;
  json["Timestamp"] = message.Timestamp;
  json["Value"] = message.Value;
  AddSchema(json, message);
  return json;
}

std::string ErrorPageText(const kafka::ConsumerError& error, text::Id failed) {
  switch (kafka::Classify(error)) {
    case kafka::ErrorClass::kGroupAuthorization:
      return text::Say(text::Id::kGroupNotAuthorized);
    case kafka::ErrorClass::kTimeout:
    case kafka::ErrorClass::kConnectionLost:
      // The caller chooses the sentence through its id, and the error's own text is filled into
      // it.
      return text::Say(failed, {error.text});
    case kafka::ErrorClass::kOther:
      break;
  }
  return error.text;
}

}  // namespace zq::modules
