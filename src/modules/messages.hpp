#pragma once
// Messages as the pages show them, shared by the viewer and the test consumer: the row, its
// JSON form, its time, and the texts of consumer errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/kafka.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

// One message as the pages show it.
struct KafkaMsg {
  std::int64_t Offset = 0;
  std::int32_t Partition = 0;
  std::string Timestamp;  // local "YYYY-MM-DD hh:mm:ss"; empty when the message has none
  std::string Key;
  std::string Value;
  std::vector<kafka::Header> Headers;  // in the message's order
  std::string Schema;  // how the key and value were decoded (kafka::Message::schema)
};
KafkaMsg ToKafkaMsg(const kafka::Message& message);
// The same, taking over the message's key, value and headers rather than copying them.
KafkaMsg ToKafkaMsg(kafka::Message&& message);
// {"Offset","Partition","Timestamp","Key","Value"} in this order: the viewer's rows. A message
// with headers adds "Headers": [{"Name","Value"}...] in its order, a null value as null. A
// decoded message adds "Schema" last: {"Value": {"Id","Format","Subject","Version"} or
// {"Id","Error"}, and "Key" the same when the key was in a registry's format}.
nlohmann::ordered_json ToJson(const KafkaMsg& message);
// {"Key","Offset","Partition","Timestamp","Value"} in this order: the test consumer's rows,
// without headers ("Schema" last, as above).
nlohmann::ordered_json ToConsumerJson(const KafkaMsg& message);
std::string FormatTimestamp(std::int64_t milliseconds);  // empty for -1

// The text the page shows for a consumer error of a running viewer or test consumer.
std::string ErrorPageText(const kafka::ConsumerError& error, text::Id failed);

}  // namespace zq::modules
