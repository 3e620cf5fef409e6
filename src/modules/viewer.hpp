#pragma once
// The message viewer: one run at a time reads a topic through the connection's viewer consumer,
// hands the messages that pass the filter to its sink and keeps their values for the detail
// view and the export.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "modules/messages.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"

namespace zq::modules {

// Where a run reports. Called from the run's own tasks, in the order the run saw things.
class ViewerSink {
 public:
  virtual ~ViewerSink() = default;
  // The oldest and newest offsets of partition 0 as the run starts.
  virtual void Range(std::int64_t newest, std::int64_t oldest) = 0;
  // Once a second while loading: the offset partition 0 has reached.
  virtual void Loading(std::int64_t offset) = 0;
  // A message that passed the filter.
  virtual void Row(const KafkaMsg& row) = 0;
  // Partition 0 has been read to the end it had at the start.
  virtual void LoadingDone() = 0;
  // The run has ended.
  virtual void Closed() = 0;
  // The run failed: `text` for the user, `cause` the cluster's own words.
  virtual void Error(const std::string& text, const std::string& cause) = 0;
  virtual void Alert(const std::string& text) = 0;
};

// Unicode simple lower-case mapping, character by character; bytes that are no UTF-8 stay.
std::string LowerCase(std::string_view text);

// The conditions a message must meet: the text split at "&&", each piece trimmed of spaces, and
// each found in the value without regard to case. No conditions pass everything; an empty one
// is never met. Lower-cased once, when made, so that a run compares each message only.
//
// A piece that starts with "header:" is about the message's headers instead:
//   header:NAME        some header is named NAME (its value may be anything, null too);
//   header:NAME=TEXT   some header named NAME has a value that contains TEXT;
//   header:NAME=       some header named NAME has an empty value (not a null one).
// NAME is the whole name, TEXT a part of the value, both without regard to case and trimmed of
// spaces. The first "=" ends the name; in the name a backslash takes the character after it as
// it is, so "\=" puts a "=" in it and "\\" a backslash. An empty NAME is never met.
class Conditions {
 public:
  explicit Conditions(std::string_view text = {});
  bool Passes(std::string_view value, std::span<const kafka::Header> headers = {}) const;
  // Whether any condition is about headers.
  bool UsesHeaders() const { return !headers_wanted_.empty(); }
  // A quick look at the value alone, without lower-casing it into a copy: false only when the
  // value's conditions surely fail. Exact for a value of ASCII bytes, whose lower case is
  // ASCII's own; any other value may pass.
  bool MayPass(std::string_view value) const;

 private:
  struct HeaderCondition {
    std::string name;
    std::optional<std::string> text;  // none: the name alone is asked for
  };
  bool HeadersPass(std::span<const kafka::Header> headers) const;

  // A lower-case text found in ASCII without regard to case, skipping ahead by the last byte of
  // each place tried (Boyer-Moore-Horspool) rather than trying every place: the quick look runs
  // on every message a search or the viewer reads.
  class FoldedText {
   public:
    explicit FoldedText(std::string lower);
    bool In(std::string_view text) const;

   private:
    std::string lower_;
    std::array<std::size_t, 256> skip_{};
  };

  std::vector<std::string> wanted_;
  std::vector<FoldedText> folded_;  // wanted_, for MayPass
  std::vector<HeaderCondition> headers_wanted_;
};

class Viewer : public ConnectionListener {
 public:
  Viewer(Connections& connections, TaskGroup& tasks, ViewerSink& sink);

  Status OpenViewer(const std::string& id, const std::string& topic, const std::string& group,
                    const std::string& conditions);
  Status NewViewer(const std::string& id, const std::string& topic, const std::string& group);
  // Stops the current run (native "CloseViewer"): the consumer stays with the connection.
  void StopViewer();
  // Stops the current run and closes the connection's viewer consumer (CloseRole).
  Status CloseViewer(const std::string& id);
  std::string GetViewerData(const std::string& partition, const std::string& offset) const;
  Status OutputViewerData(const std::string& path) const;
  bool ViewerIsRunning() const;

  // The conditions of the next run.
  void createFilter(const std::string& conditions);
  bool filter(const std::string& value) const;

  // A connection was closed: the collected values go.
  void ConnectionClosed(const std::string& id) override;

 private:
  struct Run;
  void ViewerTask(std::string id, std::string topic, std::shared_ptr<kafka::Consumer> consumer,
                  std::shared_ptr<Run> run);
  void LoadingTask(std::shared_ptr<Run> run);
  void FinishRun(const std::shared_ptr<Run>& run);

  Connections& connections_;
  TaskGroup& tasks_;
  ViewerSink& sink_;

  // The viewer lock guards the run flag, the current run, the collected values and the filter.
  mutable std::mutex viewer_lock_;
  bool ViewerRunning = false;
  std::shared_ptr<Run> current_run_;
  std::optional<std::unordered_map<std::string, std::string>> ViewerData;
  std::shared_ptr<const Conditions> ViewerFilter = std::make_shared<Conditions>();
};

}  // namespace zq::modules
