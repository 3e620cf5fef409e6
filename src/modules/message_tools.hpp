#pragma once
// The message tools of an open connection: the message viewer and its export, the test producer,
// the test consumer and the batch writer. Their native functions run on the UI thread; their
// background tasks report to the page through ViewCall.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "modules/lines.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"

namespace zq::modules {

// The background tasks of the message tools, waited for at shutdown.
TaskGroup& ToolTasks();

// One message as the pages show it.
struct KafkaMsg {
  std::int64_t Offset = 0;
  std::int32_t Partition = 0;
  std::string Timestamp;  // local "YYYY-MM-DD hh:mm:ss"; empty when the message has none
  std::string Key;
  std::string Value;
};
KafkaMsg ToKafkaMsg(const kafka::Message& message);
// {"Offset","Partition","Timestamp","Key","Value"} in this order.
nlohmann::ordered_json ToJson(const KafkaMsg& message);
std::string FormatTimestamp(std::int64_t milliseconds);  // empty for -1

// The text the page shows for a consumer error of a running viewer or test consumer.
std::string ErrorPageText(const kafka::ConsumerError& error, std::string_view prefix);

// ---- message viewer ----
Status OpenViewer(const std::string& id, const std::string& topic, const std::string& group,
                  const std::string& conditions);
Status NewViewer(const std::string& id, const std::string& topic, const std::string& group);
// Stops the current run (native "CloseViewer"): the consumer stays with the connection.
void StopViewer();
// Stops the current run and closes the connection's viewer consumer (CloseRole).
Status CloseViewer(const std::string& id);
std::string GetViewerData(const std::string& partition, const std::string& offset);
Status OutputViewerData(const std::string& path);
// A connection was closed: the collected values go.
void DiscardViewerData();
bool ViewerIsRunning();

void createFilter(const std::string& conditions);
bool filter(const std::string& value);
// Unicode simple lower-case mapping, character by character; bytes that are no UTF-8 stay.
std::string LowerCase(std::string_view text);

// ---- test producer ----
// Makes a producer for the connection and files it as the connection's current one; the one
// before is let go. Answers the new producer, which batches hold while they send.
Result<std::shared_ptr<kafka::Producer>> NewProducer(const std::string& id);
struct Delivered {
  std::int32_t Partition;
  std::int64_t Offset;
};
Result<Delivered> OpenProducer(const std::string& id, const std::string& topic,
                               const std::string& key, const std::string& value);
Status CloseProducer(const std::string& id);

// ---- test consumer ----
Status OpenConsumer(const std::string& id, const std::string& topic, const std::string& group);
Status NewConsumer(const std::string& id, const std::string& topic, const std::string& group);
void StopConsumer();
Status CloseConsumer(const std::string& id);
bool ConsumerIsRunning();

// ---- batch writer ----
Status WriteText(const std::string& id, const std::string& topic, const std::string& text);
// Tells the page itself how many lines a failure left unwritten; answers the error as it came
// (the file's, the connection's or the cluster's), which is what the log keeps.
Status WriteFile(const std::string& id, const std::string& topic, const std::string& path);

// Closes the role consumer a record holds in `field` (its viewer or its test consumer); on
// failure the record keeps it. The texts are the diagnostic lines of failure and success.
Status CloseRoleConsumer(const std::string& id,
                         std::shared_ptr<kafka::Consumer> ClientStruct::*field,
                         const char* failed_text, const char* closed_text);

// ---- roles ----
// Stops the viewer, then the test producer, then the test consumer of the connection; the first
// failure ends it.
Status CloseRole(const std::string& id);

}  // namespace zq::modules
