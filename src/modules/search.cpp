// Searches: ranges resolved before reading, read by assignment, reported as they go.

#include "modules/search.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "utils/files.hpp"
#include "utils/json.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A stop is seen within one poll step.
constexpr auto kPollStep = 50ms;
constexpr std::size_t kHandover = 4096;
// Checked only between batches, so this is the least time between two progress reports rather than
// an exact beat.
constexpr auto kProgressEvery = 250ms;
constexpr const char* kSearchGroup = "zelquarin-search";

// Maps a member's string to one of `kinds`. A missing member gives `fallback`, but one that is
// present must match exactly: null, a number or an unlisted word fails with the member and its
// JSON in the message.
template <class Kind>
Result<Kind> KindOf(const nlohmann::json& object, std::string_view member,
                    std::initializer_list<std::pair<std::string_view, Kind>> kinds, Kind fallback) {
  if (!object.contains(member)) return fallback;
  const auto& value = object[std::string(member)];
  if (value.is_string()) {
    for (const auto& [name, kind] : kinds) {
      if (value.get<std::string>() == name) return kind;
    }
  }
  return Fail(text::Say(text::Id::kSearchBadRequest, {std::string(member) + ": " + value.dump()}));
}

// Reads a whole number, or `fallback` when the member is missing. A number written with a
// fraction, such as 5.0, is a float to the JSON library and is refused, not rounded.
Result<std::int64_t> NumberOf(const nlohmann::json& object, std::string_view member,
                              std::int64_t fallback) {
  if (!object.contains(member)) return fallback;
  const auto& value = object[std::string(member)];
  if (!value.is_number_integer()) {
    return Fail(text::Say(text::Id::kSearchBadRequest, {std::string(member) + ": " + value.dump()}));
  }
  return value.get<std::int64_t>();
}

// Unlike KindOf and NumberOf this does not fail: a missing member and one of another type both
// come back as an empty string.
std::string StringOf(const nlohmann::json& object, std::string_view member) {
  auto found = object.find(std::string(member));
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Builds the request member by member and returns at the first one it cannot use. The checks here
// need only the text itself; whether the topic, partitions and conditions make sense is settled in
// Searches::Start.
Result<SearchRequest> ReadSearchRequest(std::string_view text) {
  // With exceptions turned off, text that does not parse yields a discarded value, which is not an
  // object, so the next check refuses bad syntax and non-object JSON alike.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return Fail(text::Say(text::Id::kSearchBadRequest, {std::string(text)}));
  SearchRequest request;
  request.request = StringOf(json, "request");
  request.connection = StringOf(json, "connection");
  request.topic = StringOf(json, "topic");
  request.conditions = StringOf(json, "conditions");
  request.all_partitions = json.value("allPartitions", false);
  auto limit = NumberOf(json, "limit", request.limit);
  if (!limit) return Fail(limit.error());
  if (*limit < 1 || *limit > kSearchLimitMax) {
    return Fail(text::Say(text::Id::kSearchLimitRange, {std::to_string(kSearchLimitMax)}));
  }
  request.limit = *limit;
  if (json.contains("partitions")) {
    if (!json["partitions"].is_array()) {
      return Fail(text::Say(text::Id::kSearchBadRequest, {"partitions"}));
    }
    for (const auto& partition : json["partitions"]) {
      if (!partition.is_number_integer()) {
        return Fail(text::Say(text::Id::kSearchBadRequest, {"partitions: " + partition.dump()}));
      }
      request.partitions.push_back(partition.get<std::int32_t>());
    }
  }
  // A `start` or `end` that is missing or not an object is read as this empty one, so the defaults
  // apply. `none` must outlive both references, which may be bound to it.
  const nlohmann::json none = nlohmann::json::object();
  const auto& start = json.contains("start") && json["start"].is_object() ? json["start"] : none;
  using S = SearchStart::Kind;
  auto start_kind = KindOf<S>(start, "kind",
                              {{"newest", S::kNewest}, {"oldest", S::kOldest},
                               {"offset", S::kOffset}, {"time", S::kTime}, {"group", S::kGroup}},
                              S::kNewest);
  if (!start_kind) return Fail(start_kind.error());
  request.start.kind = *start_kind;
  // Each target already holds its default from SearchStart, which is passed as the fallback, so a
  // left-out member keeps it. All three are read whatever the kind is; ResolveRanges uses the one
  // that the kind calls for.
  for (auto [member, target] : {std::pair{"count", &request.start.count},
                                std::pair{"offset", &request.start.offset},
                                std::pair{"time", &request.start.time_ms}}) {
    auto number = NumberOf(start, member, *target);
    if (!number) return Fail(number.error());
    *target = *number;
  }
  request.start.group = StringOf(start, "group");
  const auto& end = json.contains("end") && json["end"].is_object() ? json["end"] : none;
  using E = SearchEnd::Kind;
  auto end_kind = KindOf<E>(end, "kind",
                            {{"newest", E::kNewest}, {"time", E::kTime}, {"offset", E::kOffset},
                             {"count", E::kCount}},
                            E::kNewest);
  if (!end_kind) return Fail(end_kind.error());
  request.end.kind = *end_kind;
  auto value = NumberOf(end, "value", 0);
  if (!value) return Fail(value.error());
  request.end.value = *value;
  // ResolveRanges subtracts the count from the newest offset, so a negative one would place the
  // start past the end. Zero is allowed and gives an empty range.
  if (request.start.kind == S::kNewest && request.start.count < 0) {
    return Fail(text::Say(text::Id::kSearchBadRequest, {"count"}));
  }
  // Read compares the messages read with this value after counting each one, so the smallest count
  // that can be honoured is 1.
  if (request.end.kind == E::kCount && request.end.value < 1) {
    return Fail(text::Say(text::Id::kSearchBadRequest, {"value"}));
  }
  return request;
}

// Turns the start and end into one half-open range [from, to) per partition. The look-up results,
// `from` and `to` all run parallel to `partitions`, so index i means the same partition in each of
// them.
Result<std::vector<SearchPartition>> ResolveRanges(kafka::Client& client, kafka::Client* admin,
                                                   const std::string& topic,
                                                   std::span<const std::int32_t> partitions,
                                                   const SearchStart& start,
                                                   const SearchEnd& end) {
  // Every look-up the start and end need goes out at once: their round trips overlap.
  std::vector<std::int64_t> times = {kafka::kOldest, kafka::kNewest};
  const bool start_at_time = start.kind == SearchStart::Kind::kTime;
  const bool end_at_time = end.kind == SearchEnd::Kind::kTime;
  if (end_at_time && start_at_time && end.value < start.time_ms) {
    return Fail(text::Say(text::Id::kSearchEndBeforeStart));
  }
  if (end.kind == SearchEnd::Kind::kOffset && start.kind == SearchStart::Kind::kOffset &&
      end.value < start.offset) {
    return Fail(text::Say(text::Id::kSearchEndBeforeStart));
  }
  // Negative times have meanings of their own in Kafka's offset look-up, so a time before 1970 is
  // raised to 0. The push order matters below: the start's time is found[2], and the end's is the
  // last entry whether or not a start time came before it.
  if (start_at_time) times.push_back(std::max<std::int64_t>(start.time_ms, 0));
  if (end_at_time) times.push_back(std::max<std::int64_t>(end.value, 0));
  auto found = client.OffsetsAt(topic, partitions, times);
  const std::vector<std::int64_t>& oldest = found[0];
  const std::vector<std::int64_t>& newest = found[1];
  // The time index answers -1 for a time later than every message of a partition: its end.
  auto at_time = [&](std::vector<std::int64_t> offsets) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (offsets[i] < 0) offsets[i] = newest[i];
    }
    return offsets;
  };
  std::vector<std::int64_t> from(partitions.size(), 0);
  switch (start.kind) {
    case SearchStart::Kind::kNewest:
      // With newest 1000 and count 50 the start is 950. In a short partition this can fall below
      // the oldest offset or even below zero; the clamp further down corrects it.
      for (std::size_t i = 0; i < from.size(); ++i) from[i] = newest[i] - start.count;
      break;
    case SearchStart::Kind::kOldest:
      from = oldest;
      break;
    case SearchStart::Kind::kOffset:
      std::ranges::fill(from, start.offset);
      break;
    case SearchStart::Kind::kTime:
      from = at_time(found[2]);
      break;
    case SearchStart::Kind::kGroup: {
      // Group offsets come through the admin client alone, so without one this kind of start
      // cannot be resolved.
      if (admin == nullptr) return Fail(text::Say(text::Id::kUnsupportedByVersion));
      auto group = admin->DescribeGroup(start.group);
      if (!group) return Fail(text::Say(text::Id::kGroupInfoFailed, {group.error()}));
      // Begins with the oldest offsets and overwrites those the group has committed, so a
      // partition without a commit is read from its beginning. A negative committed offset counts
      // as no commit.
      from = oldest;
      for (const auto& committed : group->committed) {
        if (committed.topic != topic || committed.offset < 0) continue;
        for (std::size_t i = 0; i < partitions.size(); ++i) {
          if (partitions[i] == committed.partition) from[i] = committed.offset;
        }
      }
      break;
    }
  }
  // The newest offsets as looked up here are the default end. They are fixed now, so messages
  // produced during the search do not extend it; a count also keeps this end and is applied in
  // Read.
  std::vector<std::int64_t> to = newest;
  if (end_at_time) {
    to = at_time(found.back());
  } else if (end.kind == SearchEnd::Kind::kOffset) {
    // The end offset is inclusive for the user but `to` is exclusive: an end of 99 gives 100, so
    // message 99 is still read.
    std::ranges::fill(to, end.value + 1);
  }
  std::vector<SearchPartition> ranges;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    // Checked before clamping, which would otherwise turn an unknown offset into a plausible one.
    // One unresolved partition fails the whole search.
    if (oldest[i] < 0 || newest[i] < 0 || to[i] < 0 ||
        (from[i] == -1 && start.kind == SearchStart::Kind::kTime)) {
      return Fail(text::Say(text::Id::kSearchOffsetsUnknown, {std::to_string(partitions[i])}));
    }
    SearchPartition range{.partition = partitions[i], .oldest = oldest[i], .newest = newest[i]};
    // Moved into [oldest, newest]; saying so where the user chose the place.
    const bool chosen_start = start.kind == SearchStart::Kind::kOffset;
    // With oldest 100 and newest 500, an asked offset of 50 becomes 100 and is marked as moved. A
    // count that reaches too far back is clamped the same way, but is not marked.
    range.from = std::clamp(from[i], oldest[i], newest[i]);
    range.start_clamped = chosen_start && range.from != from[i];
    // The lower bound is `from`, not `oldest`, so an end before the start gives an empty range and
    // never a negative one. With from 450 and an end offset of 399, `to` goes from 400 to 450, and
    // the partition is done before it is read.
    range.to = std::clamp(to[i], range.from, newest[i]);
    range.end_clamped = end.kind == SearchEnd::Kind::kOffset && range.to != to[i];
    range.next = range.from;
    ranges.push_back(range);
  }
  return ranges;
}

// ---- exports ---------------------------------------------------------------------------------

namespace {

// Decodes each sequence to its code point and checks it, not only the byte pattern. C3 A9 has
// length 2, leaves 3 from the first byte and gives (3 << 6) | 0x29 = 0xE9, which is accepted; C0
// 80 gives 0, below the 0x80 a two-byte form must reach, and is refused. Empty text passes.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                       : (byte >> 3) == 0x1E ? 4 : 0;
    // Length 0 means the byte cannot begin a sequence, as with a stray continuation byte. The size
    // check also keeps the inner loop from reading past the end of a sequence that was cut short.
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t j = 1; j < length; ++j) {
      auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun: 1 byte gives 4 * (3 / 3) = 4, and 4 bytes give 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// `name` holds the text, or its base64 with `name`Encoding saying so.
void PutText(nlohmann::ordered_json& json, const std::string& name, std::string_view text) {
  if (IsUtf8(text)) {
    json[name] = std::string(text);
  } else {
    // The single byte FF becomes "/w==". The extra member is what tells this apart from a text
    // that happens to read "/w==".
    json[name] = Base64(text);
    json[name + "Encoding"] = "base64";
  }
}

}  // namespace

std::string IsoTimestamp(std::int64_t milliseconds) {
  // A negative time stands for no timestamp and gives an empty string; it also keeps the remainder
  // used for the milliseconds from being negative.
  if (milliseconds < 0) return "";
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[48];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The zone offset in minutes, with the sign printed apart from the digits. An offset of -12600
  // seconds is -210 minutes and prints as -03:30; without labs the minus would appear in both the
  // hours and the minutes.
  long zone = local.tm_gmtoff / 60;
  std::snprintf(text + length, sizeof text - length, ".%03d%c%02ld:%02ld",
                static_cast<int>(milliseconds % 1000), zone < 0 ? '-' : '+', std::labs(zone) / 60,
                std::labs(zone) % 60);
  return text;
}

std::string SearchJsonLine(const kafka::Message& message) {
  // The ordered type keeps members as they are inserted, so the statements below set the order in
  // the exported line.
  nlohmann::ordered_json json;
  json["partition"] = message.partition;
  json["offset"] = message.offset;
  if (message.timestamp_ms >= 0) {
    json["timestamp"] = IsoTimestamp(message.timestamp_ms);
    json["timestampMs"] = message.timestamp_ms;
  } else {
    // Both members are written as null, so every line has the same members whether or not the
    // message carries a timestamp.
    json["timestamp"] = nullptr;
    json["timestampMs"] = nullptr;
  }
  PutText(json, "key", message.key);
  json["headers"] = nlohmann::ordered_json::array();
  for (const auto& header : message.headers) {
    nlohmann::ordered_json one;
    PutText(one, "name", header.name);
    if (header.value) {
      PutText(one, "value", *header.value);
    } else {
      // A header without a value is null, which keeps it distinct from one whose value is an empty
      // string.
      one["value"] = nullptr;
    }
    json["headers"].push_back(std::move(one));
  }
  PutText(json, "value", message.value);
  return ToJsonText(json);
}

std::string ExportText(std::span<const kafka::Message> messages, ExportFormat format) {
  std::string out;
  for (const auto& message : messages) {
    // Values go out byte for byte, so one that contains line breaks takes several lines. A JSON
    // line stays one record, since such characters are escaped inside its strings.
    out += format == ExportFormat::kJsonLines ? SearchJsonLine(message) : message.value;
    out += '\n';
  }
  return out;
}

// ---- the runs ------------------------------------------------------------------------------

struct Searches::Run {
  SearchRequest request;
  std::optional<kafka::KeyPartitions> key_partitions;
  std::shared_ptr<const Filter> filter;
  // What the messages' bytes are shown as, before the conditions look at them.
  std::shared_ptr<const Decoder> decoder = AsText();
  std::shared_ptr<kafka::Consumer> consumer;
  // `stop` is raised from outside to ask the reading task to end; `ended` is raised by that task
  // once it has reported its outcome.
  StopSignal stop;
  StopSignal ended;
  // What the reading task writes, and Continue and Loaded read once it has ended.
  mutable std::mutex lock;
  std::vector<SearchPartition> partitions;
  std::int64_t read = 0;
  std::int64_t matches = 0;
  std::vector<kafka::Message> loaded;
  SearchEndReason reason = SearchEndReason::kComplete;

  // Takes `lock` itself, and the mutex is not recursive, so it must not be called with the lock
  // held. The copy is consistent: positions and counts belong to the same moment.
  SearchState State(double per_second = 0) const {
    std::lock_guard guard(lock);
    return {request.request, partitions, read, matches, per_second, key_partitions};
  }
};

Searches::Searches(Connections& connections, TaskGroup& tasks, SearchSink& sink)
    : connections_(connections), tasks_(tasks), sink_(sink) {}

// The reading task uses this object and its sink, so it is asked to end before they go.
Searches::~Searches() { Stop(); }

void Searches::Stop() {
  std::shared_ptr<Run> run;
  {
    // The run is copied out and lock_ released before the wait, so Running and Loaded are not held
    // up for as long as the reading takes to end. The copy also keeps the run alive if another one
    // replaces it.
    std::lock_guard guard(lock_);
    run = current_;
  }
  if (!run) return;
  run->stop.Raise();
  // The reading task sees the stop within a poll step; a consumer that hangs is not waited for.
  run->ended.WaitFor(2s);
}

void Searches::SetDecoder(std::shared_ptr<const Decoder> decoder) {
  // Touches only what the next Start picks up. A running search and its continuations use the
  // decoder stored in their Run.
  std::lock_guard guard(lock_);
  decoder_ = std::move(decoder);
}

void Searches::ConnectionClosed(const std::string& id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(lock_);
    run = current_;
  }
  if (run && run->request.connection == id) Stop();
}

std::vector<kafka::Message> Searches::Loaded() const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(lock_);
    run = current_;
  }
  if (!run) return {};
  // Returned as a copy, because the reading task may append to the list as soon as the lock is
  // released.
  std::lock_guard guard(run->lock);
  return run->loaded;
}

std::optional<kafka::Message> Searches::LoadedMessage(std::int32_t partition,
                                                     std::int64_t offset) const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(lock_);
    run = current_;
  }
  if (!run) return std::nullopt;
  std::lock_guard guard(run->lock);
  for (const auto& message : run->loaded) {
    if (message.partition == partition && message.offset == offset) return message;
  }
  return std::nullopt;
}

bool Searches::Running() const {
  std::lock_guard guard(lock_);
  return current_ && !current_->ended.Raised();
}

Status Searches::Export(const std::string& path, ExportFormat format) const {
  // Refused first, so the file holds a finished set of messages and not a part of a growing one.
  if (Running()) return Fail(text::Say(text::Id::kSearchExportBusy));
  std::vector<kafka::Message> messages = Loaded();
  if (messages.empty()) return Fail(text::Say(text::Id::kNothingToExport));
  if (!FileExists(path)) {
    if (auto created = CreateFile(path); !created) return created;
  }
  return OverlayWriteFile(path, ExportText(messages, format));
}

Result<SearchState> Searches::Start(const SearchRequest& request) {
  // Comes before any check, so a request that is then refused has still ended the running search.
  // The stopped run stays current until Launch replaces it, and its messages can still be read
  // until then.
  Stop();
  auto record = connections_.FindClient(request.connection);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  auto filter = Filter::Make(request.conditions);
  if (!filter) return Fail(text::Say(text::Id::kSearchBadPattern, {filter.error()}));
  auto known = record->Client->Partitions(request.topic);
  if (!known) return Fail(known.error());
  std::vector<std::int32_t> ids;
  for (const auto& partition : *known) ids.push_back(partition.id);
  // The binary search below relies on this order.
  std::ranges::sort(ids);
  auto run = std::make_shared<Run>();
  run->request = request;
  std::vector<std::int32_t> chosen = request.partitions;
  for (std::int32_t partition : chosen) {
    if (!std::ranges::binary_search(ids, partition)) {
      return Fail(text::Say(text::Id::kSearchNoSuchPartition, {std::to_string(partition)}));
    }
  }
  // Producers do not agree on where a key goes: the Java client hashes it with murmur2 by default,
  // librdkafka with CRC32. Both candidates are read, or one if they coincide. Partitions named in
  // the request take precedence over this.
  if (chosen.empty() && filter->ExactKey() && !request.all_partitions) {
    run->key_partitions =
        kafka::PartitionsOfKey(*filter->ExactKey(), static_cast<std::int32_t>(ids.size()));
    chosen = {run->key_partitions->murmur2};
    if (run->key_partitions->crc32 != run->key_partitions->murmur2) {
      chosen.push_back(run->key_partitions->crc32);
    }
  }
  if (chosen.empty()) chosen = ids;
  std::ranges::sort(chosen);
  // Duplicates would read a partition twice over and break the one-partition rule below: a request
  // for [3, 3] counts as one partition here.
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  if (request.start.kind == SearchStart::Kind::kOffset && chosen.size() != 1) {
    return Fail(text::Say(text::Id::kSearchOffsetNeedsOnePartition));
  }
  // Run before anything becomes current, so an end before the start or a failed look-up leaves the
  // earlier search's results in place.
  auto ranges = ResolveRanges(*record->Client, record->Admin.get(), request.topic, chosen,
                              request.start, request.end);
  if (!ranges) return Fail(ranges.error());
  run->filter = std::make_shared<const Filter>(std::move(*filter));
  {
    std::lock_guard guard(lock_);
    run->decoder = decoder_ ? decoder_ : record->Decoder;
  }
  run->partitions = std::move(*ranges);
  return Launch(std::move(run));
}

Result<SearchState> Searches::Continue(const std::string& request) {
  std::shared_ptr<Run> last;
  {
    std::lock_guard guard(lock_);
    last = current_;
  }
  // Only the last search can go on, and only after it has ended: until then its reading task is
  // still moving the positions that are copied below.
  if (!last || last->request.request != request || !last->ended.Raised()) {
    return Fail(text::Say(text::Id::kSearchNothingToContinue));
  }
  auto run = std::make_shared<Run>();
  run->request = last->request;
  run->key_partitions = last->key_partitions;
  run->filter = last->filter;
  run->decoder = last->decoder;
  {
    std::lock_guard guard(last->lock);
    // These carry the `next` positions, so the new run resumes where each partition stood. The
    // totals go on growing, while the limit and the count start afresh because Read keeps its own
    // per-page counters.
    run->partitions = last->partitions;
    run->read = last->read;
    run->matches = last->matches;
    // The loaded messages go on with the search they belong to.
    run->loaded = std::move(last->loaded);
  }
  return Launch(std::move(run));
}

// Shared by Start and Continue. The consumer is opened first and current_ is set last, so a
// failure to connect does not replace the current run.
Result<SearchState> Searches::Launch(std::shared_ptr<Run> run) {
  auto saved = connections_.Config().FindSavedConnect(run->request.connection);
  auto record = connections_.FindClient(run->request.connection);
  if (!saved || !record) return Fail(text::Say(text::Id::kNotConnected));
  std::vector<kafka::PartitionOffset> positions;
  for (const auto& partition : run->partitions) {
    // Resumes at `next` rather than `from`: a partition with range [950, 1000) that stopped at 970
    // is opened for [970, 1000). If all are done no consumer is opened, and Read finishes without
    // touching the null pointer.
    if (!partition.Done()) {
      positions.push_back({run->request.topic, partition.partition, partition.next, partition.to});
    }
  }
  if (!positions.empty()) {
    auto filter = run->filter;
    auto decoder = run->decoder;
    // Only the messages that may pass are copied out of librdkafka; the others are counted on
    // the consumer's thread. A count of messages read ends a search in the order they come,
    // which counts alone do not keep, so such a search takes every message. The quick look
    // at a message the decode step rewrites is at what it shows: decoded there, it is copied
    // (and decoded again) only when it may pass.
    std::function<bool(const kafka::MessageView&)> keep;
    if (run->request.end.kind != SearchEnd::Kind::kCount) {
      keep = [filter, decoder](const kafka::MessageView& message) {
        // The views set in `shown` point into these buffers, so they must outlive the MayPass
        // call. One pair per thread spares an allocation for each message.
        thread_local std::string key, value;
        if (!decoder->Show(message.key, message.value, key, value)) return filter->MayPass(message);
        kafka::MessageView shown = message;
        shown.key = key;
        shown.value = value;
        return filter->MayPass(shown);
      };
    }
    // Headers are read only for messages whose value may pass (see Viewer::NewViewer).
    std::function<bool(const kafka::Message&)> select;
    if (!filter->UsesHeaders()) {
      select = [filter, decoder](const kafka::Message& message) {
        // A value the decoder rewrites cannot be judged by its raw bytes, so its headers are read
        // in any case.
        return decoder->Rewrites(message.key, message.value) || filter->MayPass(message.value);
      };
    }
    // Positioned: a search joins no group and commits nothing, so every group's members and
    // offsets stay as they are. librdkafka assigns partitions only to a consumer that names a
    // group, which is never asked for anything.
    auto consumer = kafka::Consumer::OpenAt(saved->Addr, kSearchGroup, positions, saved->Version,
                                            {.auto_commit = false,
                                             .from_oldest = true,
                                             .partition_ends = true,
                                             .commit_before_join = {},
                                             .select = std::move(select),
                                             .keep = std::move(keep)},
                                            record->Security);
    if (!consumer) return Fail(consumer.error());
    run->consumer = *consumer;
  }
  {
    std::lock_guard guard(lock_);
    current_ = run;
  }
  // Taken before the task starts, so the caller gets the resolved ranges with nothing read yet,
  // even if the reading would finish at once.
  SearchState state = run->State();
  tasks_.Start([this, run] { Read(run); });
  return state;
}

// The reading task: takes batches of events until one of them, a stop or the end of all ranges
// sets `reason`, moving each partition's `next` as it goes. It is the only writer of the run's
// positions and counts, which is why it may read them without the lock but must hold it to change
// them.
void Searches::Read(std::shared_ptr<Run> run) {
  std::map<std::int32_t, std::size_t> index;
  for (std::size_t i = 0; i < run->partitions.size(); ++i) index[run->partitions[i].partition] = i;
  const auto started = Clock::now();
  auto last_progress = started;
  // A continued run starts with the earlier pages' total, which must not count towards this page's
  // speed: from 5000 to 5600 in 2 seconds is 300 per second.
  std::int64_t read_before = run->read;
  std::int64_t page_matches = 0;
  std::int64_t page_read = 0;
  std::optional<SearchEndReason> reason;
  std::string error;
  auto all_done = [&] {
    // Called both with and without run->lock held, so it must not take the lock itself.
    return std::ranges::all_of(run->partitions, [](const auto& p) { return p.Done(); });
  };
  if (all_done()) reason = SearchEndReason::kComplete;
  while (!reason) {
    if (run->stop.Raised()) {
      reason = SearchEndReason::kStopped;
      break;
    }
    std::vector<kafka::Message> rows;
    for (auto& event : run->consumer->NextBatch(kPollStep, kHandover)) {
      // Locked per event and not for the whole batch, so State and Loaded can get in between
      // events.
      std::lock_guard guard(run->lock);
      if (std::holds_alternative<kafka::Consumer::Ended>(event)) {
        reason = SearchEndReason::kStopped;
      } else if (auto* failure = std::get_if<kafka::ConsumerError>(&event)) {
        PrintDiagnostic("search:", failure->text);
        // Errors that do not end reading are only logged, and the loop goes on.
        if (kafka::EndsReading(*failure)) {
          reason = SearchEndReason::kError;
          error = failure->text;
        }
      } else if (auto* passed = std::get_if<kafka::Consumer::Passed>(&event)) {
        auto found = index.find(passed->partition);
        if (found == index.end()) continue;
        auto& partition = run->partitions[found->second];
        // A report that does not move the partition forward is dropped whole, so its messages are
        // not counted twice.
        if (partition.Done() || passed->next <= partition.next) continue;
        // The consumer counts only what lies before the partition's end.
        partition.next = std::min(passed->next, partition.to);
        run->read += passed->count;
        page_read += passed->count;
      } else if (auto* end = std::get_if<kafka::Consumer::PartitionEnd>(&event)) {
        auto found = index.find(end->partition);
        if (found != index.end()) {
          auto& partition = run->partitions[found->second];
          // Past transaction markers, the end may lie beyond the last message.
          if (end->offset >= partition.to) partition.next = std::max(partition.next, partition.to);
        }
      } else {
        auto& message = std::get<kafka::Message>(event);
        auto found = index.find(message.partition);
        if (found == index.end()) continue;
        auto& partition = run->partitions[found->second];
        // Anything before `next` was already accounted for, and a finished partition takes nothing
        // more.
        if (partition.Done() || message.offset < partition.next) continue;
        // Follows the message's own offset, since offsets may have gaps: with `next` at 101, a
        // message at 105 moves it to 106. A message at or beyond `to` finishes the partition but
        // is not counted as read.
        partition.next = std::min(message.offset + 1, partition.to);
        if (message.offset >= partition.to) continue;
        ++run->read;
        ++page_read;
        // Must come before Passes, so that the conditions, the loaded messages and the sink all
        // see the decoded form.
        if (run->decoder->Rewrites(message.key, message.value)) run->decoder->Decode(message);
        if (message.selected && run->filter->Passes(message)) {
          ++run->matches;
          ++page_matches;
          // The message is moved away here, so nothing after this line may use it.
          rows.push_back(std::move(message));
          if (page_matches >= run->request.limit) reason = SearchEndReason::kLimit;
        }
        // Counts messages read, matching or not. Checked after the limit, so when one message
        // reaches both, the reason given is the count.
        if (run->request.end.kind == SearchEnd::Kind::kCount &&
            page_read >= run->request.end.value) {
          reason = SearchEndReason::kCount;
        }
      }
      // Only when nothing else ended the search: if the last message of the last partition also
      // fills the limit, the reason is the limit.
      if (!reason && all_done()) reason = SearchEndReason::kComplete;
      // The rest of the batch is dropped. Its messages have not moved `next`, so a continued
      // search reads them again and none is lost.
      if (reason) break;
    }
    if (!rows.empty()) {
      {
        std::lock_guard guard(run->lock);
        // Stored before the sink is told, so a row it has just been given can already be found
        // through LoadedMessage. The lock is released before the call, which lets the sink ask for
        // it.
        run->loaded.insert(run->loaded.end(), rows.begin(), rows.end());
      }
      sink_.Rows(run->request.request, rows);
    }
    if (Clock::now() - last_progress >= kProgressEvery) {
      last_progress = Clock::now();
      const double seconds = std::chrono::duration<double>(last_progress - started).count();
      sink_.Progress(run->State(seconds > 0 ? (run->read - read_before) / seconds : 0));
    }
  }
  // A stop asked for wins over the end the consumer's closing reports.
  if (run->stop.Raised() && *reason != SearchEndReason::kComplete) reason = SearchEndReason::kStopped;
  SearchOutcome outcome;
  outcome.reason = *reason;
  outcome.error = error;
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  outcome.state = run->State(seconds > 0 ? (run->read - read_before) / seconds : 0);
  {
    std::lock_guard guard(run->lock);
    run->reason = *reason;
  }
  // Until the next line Running still answers true, and Continue and Export are refused, so the
  // sink must not expect either to work from within this call.
  sink_.Ended(outcome);
  run->ended.Raise();
  // Closed after the end is told: librdkafka may take a second to let a consumer go, which the
  // user need not wait for.
  if (run->consumer) (void)run->consumer->Close();
}

}  // namespace zq::modules
