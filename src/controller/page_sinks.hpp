#pragma once
// The page's side of the tools' reports: each sink turns what a tool tells into the page
// function that shows it. The only place that names the page functions the tools call.

#include <nlohmann/json.hpp>

#include "modules/batch.hpp"
#include "modules/connect.hpp"
#include "modules/search.hpp"
#include "modules/test_tools.hpp"
#include "modules/viewer.hpp"
#include "utils/log.hpp"
#include "utils/view_call.hpp"

namespace zq {

class PageOpenSink : public modules::OpenSink {
 public:
  explicit PageOpenSink(PageCalls& page) : page_(page) {}
  void Opened(const std::string& id) override;
  void OpenFailed(const std::string& cause) override;
  void Warning(const std::string& text) override;
  void Tested(bool ok, const std::string& text, const std::string& request) override;
  // CB_doctorStep({"request", "step", "target", "ok", "detail", "ms"}) and
  // CB_doctorEnd({"request", "ok", "text", "failed", "cause"}), each one JSON text.
  void DoctorStep(const std::string& request, const modules::doctor::Step& step) override;
  void DoctorEnded(const std::string& request, const modules::doctor::Outcome& outcome) override;

 private:
  PageCalls& page_;
};

// A failed run goes to the log as every other error does, then to the page.
class PageViewerSink : public modules::ViewerSink {
 public:
  PageViewerSink(PageCalls& page, const LogFile& log) : page_(page), log_(log) {}
  void Range(std::int64_t newest, std::int64_t oldest) override;
  void Loading(std::int64_t offset) override;
  void Row(const modules::KafkaMsg& row) override;
  void LoadingDone() override;
  void Closed() override;
  void Error(const std::string& text, const std::string& cause) override;
  void Alert(const std::string& text) override;

 private:
  PageCalls& page_;
  const LogFile& log_;
};

// A search's rows go in one call per batch; its state (progress and end) as JSON:
//   {"request", "read", "matches", "perSecond",
//    "partitions": [{"partition", "oldest", "newest", "from", "to", "next", "startClamped",
//                    "endClamped"}...],
//    "keyPartitions": {"murmur2", "crc32"} (only for a key look-up),
//    at the end also "reason": "complete"|"limit"|"count"|"stopped"|"error" and "error"}.
// A row: {"Partition", "Offset", "Timestamp" (local, as the viewer's), "TimestampMs", "Key",
// "Size" (the value's bytes), "HeaderCount", "Value" (its first kSearchValueStart bytes)}.
class PageSearchSink : public modules::SearchSink {
 public:
  PageSearchSink(PageCalls& page, const LogFile& log) : page_(page), log_(log) {}
  void Rows(const std::string& request, std::span<const kafka::Message> rows) override;
  void Progress(const modules::SearchState& state) override;
  void Ended(const modules::SearchOutcome& outcome) override;

 private:
  PageCalls& page_;
  const LogFile& log_;
};
nlohmann::ordered_json SearchStateJson(const modules::SearchState& state);

class PageConsumerSink : public modules::ConsumerSink {
 public:
  PageConsumerSink(PageCalls& page, const LogFile& log) : page_(page), log_(log) {}
  void Row(const modules::KafkaMsg& row) override;
  void Closed() override;
  void Error(const std::string& text, const std::string& cause) override;

 private:
  PageCalls& page_;
  const LogFile& log_;
};

// A failed run's reason also goes to the log, bare; the page gets the text that says how many
// lines it cost, and its start button back.
class PageBatchSink : public modules::BatchSink {
 public:
  PageBatchSink(PageCalls& page, const LogFile& log) : page_(page), log_(log) {}
  void Started(std::size_t lines) override;
  void Progress(std::size_t lines) override;
  void TextWritten() override;
  void FileWritten() override;
  void Failed(const std::string& text, const std::string& error) override;

 private:
  PageCalls& page_;
  const LogFile& log_;
};

}  // namespace zq
