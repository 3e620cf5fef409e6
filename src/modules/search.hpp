#pragma once
// Searches of a topic: from a chosen start to a chosen end in each partition, reading by
// assignment (no group is joined, asked or committed to), with the search's conditions, a limit
// of matches, progress as it goes and an end that says whether it was complete. A search that
// stops early can go on from exactly where each partition stopped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/connect.hpp"
#include "modules/decode.hpp"
#include "modules/filter.hpp"
#include "modules/kafka.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"

namespace zq::modules {

// Where a search starts in each partition.
struct SearchStart {
  enum class Kind { kNewest, kOldest, kOffset, kTime, kGroup };
  Kind kind = Kind::kNewest;
  std::int64_t count = 50;   // kNewest: this many before each partition's newest
  std::int64_t offset = 0;   // kOffset: in the search's one partition
  std::int64_t time_ms = 0;  // kTime: the first message stamped at or after it
  std::string group;         // kGroup: its committed offsets; the oldest where it has none
};

// Where it ends.
struct SearchEnd {
  enum class Kind { kNewest, kTime, kOffset, kCount };
  Kind kind = Kind::kNewest;  // the newest offsets as the search starts
  std::int64_t value = 0;     // kTime: before the first message stamped at or after it;
                              // kOffset: after this offset; kCount: after this many read
};

inline constexpr std::int64_t kSearchLimitMax = 100000;

struct SearchRequest {
  std::string request;  // the page's name for the search, in everything it reports
  std::string connection;
  std::string topic;
  SearchStart start;
  SearchEnd end;
  std::vector<std::int32_t> partitions;  // none: every partition (or the key's, see below)
  // A key=TEXT condition reads only the partitions its key can live in, unless this is set.
  bool all_partitions = false;
  std::int64_t limit = 999;  // matches, 1 to kSearchLimitMax
  std::string conditions;
};

// The request as the page writes it (one JSON object; every member but connection and topic
// may be left out):
//   {"request", "connection", "topic",
//    "start": {"kind": "newest"|"oldest"|"offset"|"time"|"group",
//              "count", "offset", "time" (ms since 1970), "group"},
//    "end": {"kind": "newest"|"time"|"offset"|"count", "value"},
//    "partitions": [..], "allPartitions": bool, "limit": n, "conditions": "..."}
Result<SearchRequest> ReadSearchRequest(std::string_view json);

// One partition's part of a search: it reads [from, to); `next` is where it stands.
struct SearchPartition {
  std::int32_t partition = 0;
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t next = 0;
  // The start or end asked for lay outside [oldest, newest] and was moved to its edge.
  bool start_clamped = false;
  bool end_clamped = false;
  bool Done() const { return next >= to; }
};

// The partitions' ranges for a start and an end, over the client's offset look-ups (every kind
// the start and end need sent at once, see Client::OffsetsAt); a group's offsets come from
// `admin`. Fails for an end before the start.
Result<std::vector<SearchPartition>> ResolveRanges(kafka::Client& client, kafka::Client* admin,
                                                   const std::string& topic,
                                                   std::span<const std::int32_t> partitions,
                                                   const SearchStart& start,
                                                   const SearchEnd& end);

enum class SearchEndReason { kComplete, kLimit, kCount, kStopped, kError };

struct SearchState {
  std::string request;
  std::vector<SearchPartition> partitions;
  std::int64_t read = 0;     // messages read, all pages together
  std::int64_t matches = 0;  // messages that met the conditions, all pages together
  double per_second = 0;     // messages read per second, this page
  std::optional<kafka::KeyPartitions> key_partitions;
};

struct SearchOutcome {
  SearchEndReason reason = SearchEndReason::kComplete;
  std::string error;  // kError: what went wrong
  SearchState state;
};

// Where a search reports. Called from its reading task, in order; Ended last.
class SearchSink {
 public:
  virtual ~SearchSink() = default;
  virtual void Rows(const std::string& request, std::span<const kafka::Message> rows) = 0;
  virtual void Progress(const SearchState& state) = 0;
  virtual void Ended(const SearchOutcome& outcome) = 0;
};

// A search's loaded messages as a file: their values one per line, as the viewer exports them,
// or JSON lines (SearchJsonLine).
enum class ExportFormat { kValues, kJsonLines };
std::string ExportText(std::span<const kafka::Message> messages, ExportFormat format);
// One message as a JSON object: partition, offset, timestamp (ISO 8601 with the local zone, and
// milliseconds since 1970), key, headers and value; a key, header value or value that is not
// UTF-8 is written in base64 and marked so ("keyEncoding": "base64", ...).
std::string SearchJsonLine(const kafka::Message& message);
// Local time as ISO 8601 with its zone, to the millisecond: 2026-12-17T14:05:00.123+08:00.
std::string IsoTimestamp(std::int64_t milliseconds);

class Searches : public ConnectionListener {
 public:
  Searches(Connections& connections, TaskGroup& tasks, SearchSink& sink);
  ~Searches() override;

  // Starts a search; one that runs is stopped first. Answers the search's partitions as they
  // were resolved (the key's partitions among them), before anything is read.
  Result<SearchState> Start(const SearchRequest& request);
  // Goes on from where each partition of the last search stopped, with a fresh limit (and count).
  Result<SearchState> Continue(const std::string& request);
  // Stops the running search; it ends through its sink. Answers once its reading has ended.
  void Stop();
  // The loaded messages of the last search, in the order they were found.
  std::vector<kafka::Message> Loaded() const;
  // One loaded message.
  std::optional<kafka::Message> LoadedMessage(std::int32_t partition, std::int64_t offset) const;
  // Writes the loaded messages to `path`; refused while the search runs.
  Status Export(const std::string& path, ExportFormat format) const;
  bool Running() const;
  // What the next searches show the messages' bytes as (AsText until set); a search that goes on
  // keeps the decoder it started with.
  void SetDecoder(std::shared_ptr<const Decoder> decoder);

  void ConnectionClosed(const std::string& id) override;

 private:
  struct Run;
  Result<SearchState> Launch(std::shared_ptr<Run> run);
  void Read(std::shared_ptr<Run> run);

  Connections& connections_;
  TaskGroup& tasks_;
  SearchSink& sink_;
  mutable std::mutex lock_;
  std::shared_ptr<Run> current_;
  std::shared_ptr<const Decoder> decoder_;
};

}  // namespace zq::modules
