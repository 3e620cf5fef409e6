#include "controller/page_sinks.hpp"

#include "utils/json.hpp"

namespace zq {

void PageOpenSink::Opened(const std::string& id) { page_.ViewCall("CB_openConnect", 1, id); }
// A cause rides along only when one is known, so that other failures look as they always have.
void PageOpenSink::OpenFailed(const std::string& cause) {
  if (cause.empty()) {
    page_.ViewCall("CB_openConnect", 0);
  } else {
    page_.ViewCall("CB_openConnect", 0, cause);
  }
}
void PageOpenSink::Warning(const std::string& text) { page_.ViewCall("warning", text); }
// The try's name rides along only when the page gave one.
void PageOpenSink::Tested(bool ok, const std::string& text, const std::string& request) {
  if (request.empty()) {
    page_.ViewCall("CB_testConnect", ok, text);
  } else {
    page_.ViewCall("CB_testConnect", ok, text, request);
  }
}

void PageViewerSink::Range(std::int64_t newest, std::int64_t oldest) {
  nlohmann::ordered_json range;
  range["OffsetNewest"] = newest;
  range["OffsetOldest"] = oldest;
  page_.ViewCall("CB_viewInit", range.dump());
}
void PageViewerSink::Loading(std::int64_t offset) { page_.ViewCall("CB_viewerLoading", offset); }
void PageViewerSink::Row(const modules::KafkaMsg& row) {
  page_.ViewCall("CB_loadViewerData", ToJsonText(modules::ToJson(row)));
}
void PageViewerSink::LoadingDone() { page_.ViewCall("CB_viewerLoadingClose"); }
void PageViewerSink::Closed() { page_.ViewCall("CB_closeViewer"); }
namespace {

// The line of the log: what the user read, and the cluster's own words when that left them out.
std::string LogLine(const std::string& text, const std::string& cause) {
  if (cause.empty() || text.find(cause) != std::string::npos) return text;
  return text + " (" + cause + ")";
}

}  // namespace

void PageViewerSink::Error(const std::string& text, const std::string& cause) {
  log_.WriteLog(LogLine(text, cause));
  page_.ViewCall("error", text);
}
void PageViewerSink::Alert(const std::string& text) { page_.ViewCall("alert", text); }

void PageConsumerSink::Row(const modules::KafkaMsg& row) {
  page_.ViewCall("CB_loadConsumerData", ToJsonText(modules::ToConsumerJson(row)));
}
void PageConsumerSink::Closed() { page_.ViewCall("CB_closeConsumer"); }
void PageConsumerSink::Error(const std::string& text, const std::string& cause) {
  log_.WriteLog(LogLine(text, cause));
  page_.ViewCall("error", text);
}

void PageBatchSink::Started(std::size_t lines) { page_.ViewCall("CB_batchInit", lines); }
void PageBatchSink::Progress(std::size_t lines) { page_.ViewCall("CB_batchLoading", lines); }
void PageBatchSink::TextWritten() { page_.ViewCall("CB_batchDataSuccess"); }
void PageBatchSink::FileWritten() { page_.ViewCall("CB_batchFileSuccess"); }
void PageBatchSink::Failed(const std::string& text, const std::string& error) {
  log_.WriteLog(error);
  page_.ViewCall("error", text);
  page_.ViewCall("CB_batchFailed");
}

}  // namespace zq
