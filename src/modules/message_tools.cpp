/*
 * Turns Kafka messages and consumer errors into what the pages show, and closes the viewer,
 * producer and consumer of a connection. A message becomes a KafkaMsg first and JSON from there.
 * Closing works on the record that FindClient returns for the connection's id and writes its
 * result to the diagnostics.
 */
#include "modules/message_tools.hpp"

#include <ctime>

#include "utils/log.hpp"

namespace zq::modules {

TaskGroup& ToolTasks() {
  static TaskGroup tasks;
  return tasks;
}

std::string FormatTimestamp(std::int64_t milliseconds) {
  if (milliseconds < 0) return "";
  // Whole seconds only: 1999 ms shows as second 1.
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

KafkaMsg ToKafkaMsg(const kafka::Message& message) {
  return {message.offset, message.partition, FormatTimestamp(message.timestamp_ms), message.key,
          message.value};
}

nlohmann::ordered_json ToJson(const KafkaMsg& message) {
  nlohmann::ordered_json json;
  json["Offset"] = message.Offset;
  json["Partition"] = message.Partition;
  json["Timestamp"] = message.Timestamp;
  json["Key"] = message.Key;
  json["Value"] = message.Value;
  return json;
}

std::string ErrorPageText(const kafka::ConsumerError& error, std::string_view prefix) {
  // Only timeouts and lost connections get the prefix; a group authorization error has its text
  // replaced entirely, and others pass unchanged.
  switch (kafka::Classify(error)) {
    case kafka::ErrorClass::kGroupAuthorization:
      return "当前kafka需要配置group权限才能了使用。为保证生产环境kafka安全，暂不开放自定义group功能。"
             "请联系管理员添加group:zelquarin";
    case kafka::ErrorClass::kTimeout:
    case kafka::ErrorClass::kConnectionLost:
      return std::string(prefix) + error.text;
    case kafka::ErrorClass::kOther:
      break;
  }
  return error.text;
}

Status CloseRoleConsumer(const std::string& id,
                         std::shared_ptr<kafka::Consumer> ClientStruct::*field,
                         const char* failed_text, const char* closed_text) {
  auto record = FindClient(id);
  if (record && (*record).*field) {
    // This copy keeps the consumer alive through the close and identifies it afterwards.
    auto consumer = (*record).*field;
    if (auto closed = consumer->Close(); !closed) {
      PrintDiagnostic(failed_text, closed.error());
      return closed;
    }
    UpdateClient(id, [&](ClientStruct& r) {
      // The record may have been given another consumer during the close; only the one closed here
      // is cleared.
      if (r.*field == consumer) (r.*field).reset();
    });
  }
  // Also reached when there was no record or no consumer: having nothing to close counts as
  // success.
  PrintDiagnostic(closed_text);
  return {};
}

Status CloseRole(const std::string& id) {
  if (auto closed = CloseViewer(id); !closed) return closed;
  if (auto closed = CloseProducer(id); !closed) return closed;
  return CloseConsumer(id);
}

}  // namespace zq::modules
