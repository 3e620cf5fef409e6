/*
 * Passes what the tools report on to the page by calling page functions by name through PageCalls.
 * Simple reports go as plain arguments; reports with many fields are built as ordered JSON, which
 * keeps the keys in the order they are set, and go as one text. Errors of the viewer, the consumer
 * and the batch are written to the log before the page is told. Search progress and search end
 * share SearchStateJson, so both reach the page in the same shape.
 */
#include "controller/page_sinks.hpp"

#include "utils/json.hpp"

namespace zq {

void PageOpenSink::Opened(const std::string& id) { page_.ViewCall("CB_openConnect", 1, id); }
// A cause rides along only when one is known, so that other failures look as they always have.
void PageOpenSink::OpenFailed(const std::string& cause) {
  // The first argument is the result: 1 in Opened, 0 here. With an empty cause the page function
  // gets that one argument and no empty text beside it.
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

void PageOpenSink::DoctorStep(const std::string& request, const modules::doctor::Step& step) {
  nlohmann::ordered_json json;
  json["request"] = request;
  json["step"] = step.name;
  json["target"] = step.target;
  json["ok"] = step.ok;
  json["detail"] = step.detail;
  json["ms"] = step.ms;
  page_.ViewCall("CB_doctorStep", ToJsonText(json));
}
void PageOpenSink::DoctorEnded(const std::string& request, const modules::doctor::Outcome& outcome) {
  nlohmann::ordered_json json;
  json["request"] = request;
  json["ok"] = outcome.ok;
  json["text"] = outcome.text;
  json["failed"] = outcome.failed;
  json["cause"] = outcome.cause;
  page_.ViewCall("CB_doctorEnd", ToJsonText(json));
}

// Both offsets have the same type and the newest comes first, so swapped arguments would still
// compile. The object holds only integers, so a plain dump() cannot fail on text that is not valid
// UTF-8.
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
  // With the cause "timed out", the text "Read failed: timed out" is returned as it is, while
  // "Read failed" becomes "Read failed (timed out)". An empty cause adds no empty brackets.
  if (cause.empty() || text.find(cause) != std::string::npos) return text;
  return text + " (" + cause + ")";
}

}  // namespace

void PageViewerSink::Error(const std::string& text, const std::string& cause) {
  // The cause goes to the log only; the page is given the text alone.
  log_.WriteLog(LogLine(text, cause));
  page_.ViewCall("error", text);
}
void PageViewerSink::Alert(const std::string& text) { page_.ViewCall("alert", text); }

namespace {

// The part of a value a row shows; the whole value is asked for with the message.
constexpr std::size_t kSearchValueStart = 256;

// At most `limit` bytes of `text`, not cutting a UTF-8 character in two.
std::string_view StartOf(std::string_view text, std::size_t limit) {
  // Beyond this check the text is longer than the limit, so reading text[end] below stays in
  // range. The result is a view into the caller's bytes and is valid only as long as they are.
  if (text.size() <= limit) return text;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands before
  // a first byte. With a limit of 256 and a three-byte character at 255 to 257, text[256] is a
  // continuation byte, end drops to 255 and the whole character is left out. If the character
  // starts at 256 instead, all 256 bytes before it stay.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// These words are what the page compares against, so renaming an enumerator must not change them.
const char* ReasonName(modules::SearchEndReason reason) {
  switch (reason) {
    case modules::SearchEndReason::kComplete: return "complete";
    case modules::SearchEndReason::kLimit: return "limit";
    case modules::SearchEndReason::kCount: return "count";
    case modules::SearchEndReason::kStopped: return "stopped";
    case modules::SearchEndReason::kError: return "error";
  }
  // Reached only by a value that matches no case above. The switch has no default, which lets the
  // compiler warn when a new enumerator is not handled here.
  return "error";
}

}  // namespace

// Also the answer of the Search and SearchContinue functions, so a changed key affects those as
// well as the progress and end calls.
nlohmann::ordered_json SearchStateJson(const modules::SearchState& state) {
  nlohmann::ordered_json json;
  json["request"] = state.request;
  json["read"] = state.read;
  json["matches"] = state.matches;
  json["perSecond"] = static_cast<std::int64_t>(state.per_second);
  // Set to an array up front, so a search without partitions gives [] and not a missing key.
  json["partitions"] = nlohmann::ordered_json::array();
  for (const auto& p : state.partitions) {
    // A braced list of pairs that each start with a string becomes a JSON object, so this appends
    // one object per partition.
    json["partitions"].push_back({{"partition", p.partition}, {"oldest", p.oldest},
                                  {"newest", p.newest}, {"from", p.from}, {"to", p.to},
                                  {"next", p.next}, {"startClamped", p.start_clamped},
                                  {"endClamped", p.end_clamped}});
  }
  // Without a value the key is left out altogether, not set to null.
  if (state.key_partitions) {
    json["keyPartitions"] = {{"murmur2", state.key_partitions->murmur2},
                             {"crc32", state.key_partitions->crc32}};
  }
  return json;
}

void PageSearchSink::Rows(const std::string& request, std::span<const kafka::Message> rows) {
  nlohmann::ordered_json json;
  json["request"] = request;
  // As with the partitions, an empty batch still carries "rows" as [].
  json["rows"] = nlohmann::ordered_json::array();
  for (const auto& m : rows) {
    nlohmann::ordered_json row;
    row["Partition"] = m.partition;
    row["Offset"] = m.offset;
    row["Timestamp"] = modules::FormatTimestamp(m.timestamp_ms);
    row["TimestampMs"] = m.timestamp_ms;
    row["Key"] = m.key;
    // The size is taken from the whole value, not from the shortened text below: a value of 300
    // bytes reports 300 while at most 256 of them are sent.
    row["Size"] = m.value.size();
    row["HeaderCount"] = m.headers.size();
    // StartOf gives a view into the message, so the text is copied for the JSON to own.
    row["Value"] = std::string(StartOf(m.value, kSearchValueStart));
    json["rows"].push_back(std::move(row));
  }
  page_.ViewCall("CB_searchRows", ToJsonText(json));
}

void PageSearchSink::Progress(const modules::SearchState& state) {
  page_.ViewCall("CB_searchProgress", ToJsonText(SearchStateJson(state)));
}

// Adds the reason and the error to the state that Progress sends. The error travels inside this
// one call and not through the page's "error" function, and "error" is present, though empty, when
// nothing failed.
void PageSearchSink::Ended(const modules::SearchOutcome& outcome) {
  nlohmann::ordered_json json = SearchStateJson(outcome.state);
  json["reason"] = ReasonName(outcome.reason);
  json["error"] = outcome.error;
  // A search that ended without an error leaves no line in the log.
  if (!outcome.error.empty()) log_.WriteLog(outcome.error);
  page_.ViewCall("CB_searchEnd", ToJsonText(json));
}

void PageConsumerSink::Row(const modules::KafkaMsg& row) {
  // The consumer's rows have their own JSON conversion, separate from the one the viewer's rows
  // use.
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
// The two texts differ in purpose: `error` is logged as it came, `text` is shown. The page gets
// the message first and then the notice that the run is over.
void PageBatchSink::Failed(const std::string& text, const std::string& error) {
  log_.WriteLog(error);
  page_.ViewCall("error", text);
  page_.ViewCall("CB_batchFailed");
}

}  // namespace zq
