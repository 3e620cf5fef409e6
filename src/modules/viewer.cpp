#include "modules/viewer.hpp"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "modules/browse.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"
#include "utils/texts.hpp"

namespace zq::modules {

namespace {

using namespace std::chrono_literals;

constexpr int kRowLimit = 999;
constexpr auto kPollStep = 100ms;
// Messages taken from the consumer at a time.
constexpr std::size_t kHandover = 512;

// Removes spaces (U+0020 only) from both ends.
std::string_view TrimSpaces(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

// What one run owns; its two tasks hold it, so a task of an ended run never touches a newer one.
struct Viewer::Run {
  std::shared_ptr<const Decoder> decoder = AsText();
  StopSignal ViewerStop;
  StopSignal LoadingStop;
  std::atomic<std::int64_t> ViewerProgress = 0;
};

Viewer::Viewer(Connections& connections, TaskGroup& tasks, ViewerSink& sink)
    : connections_(connections), tasks_(tasks), sink_(sink) {}

void Viewer::FinishRun(const std::shared_ptr<Run>& run) {
  std::lock_guard guard(viewer_lock_);
  if (current_run_ == run) ViewerRunning = false;
}

void Viewer::LoadingTask(std::shared_ptr<Run> run) {
  PrintDiagnostic("loading启动");
  while (!run->LoadingStop.Raised()) {
    std::this_thread::sleep_for(1s);
    sink_.Loading(run->ViewerProgress.load());
  }
  PrintDiagnostic("loading收到退出信号");
  PrintDiagnostic("loading退出");
  run->ViewerStop.Raise();
}

void Viewer::ViewerTask(std::string id, std::string topic,
                        std::shared_ptr<kafka::Consumer> consumer, std::shared_ptr<Run> run) {
  std::shared_ptr<const Conditions> conditions;
  {
    std::lock_guard guard(viewer_lock_);
    conditions = ViewerFilter;
  }
  auto record = connections_.FindClient(id);
  // Without the newest offset the first partition-0 message counts as the end.
  std::int64_t end_mark = record ? record->Client->Offset(topic, 0, kafka::kNewest) : -1;
  record.reset();
  tasks_.Start([this, run] { LoadingTask(run); });
  int counter = 1;
  bool end_reached = false;
  auto reached_end = [&] {
    end_reached = true;
    sink_.LoadingDone();
    run->LoadingStop.Raise();
  };
  auto stop = [&] {
    PrintDiagnostic("viewer收到退出信号");
    FinishRun(run);
    sink_.Closed();
    run->LoadingStop.Raise();
  };
  // Whether the event ends the run.
  auto take = [&](kafka::Consumer::Event& event) {
    if (std::holds_alternative<kafka::Consumer::Ended>(event)) {
      stop();
      return true;
    }
    if (auto* error = std::get_if<kafka::ConsumerError>(&event)) {
      PrintDiagnostic("Viewer报错:", error->text);
      sink_.Error(ErrorPageText(*error, text::Id::kViewerStartFailed), error->text);
      FinishRun(run);
      run->LoadingStop.Raise();
      sink_.Closed();
      return true;
    }
    if (auto* end = std::get_if<kafka::Consumer::PartitionEnd>(&event)) {
      // Partition 0 is read once the consumer stands at the end mark, whatever the last record
      // there is: a transaction's marker is never handed out as a message. A partition 0 that
      // was empty at the start has no end to reach. The last message, when it is one, has
      // already told.
      if (end->partition == 0 && end_mark > 0 && end->offset >= end_mark && !end_reached) {
        reached_end();
      }
      return false;
    }
    auto& message = std::get<kafka::Message>(event);
    if (message.partition == 0) {
      if (message.offset < end_mark - 1) {
        run->ViewerProgress = message.offset;
      } else {
        reached_end();
      }
    }
    // A message the consumer did not select fails the value's conditions (see NewViewer); a
    // message to decode is always selected, and meets them or not as it is shown.
    if (!message.selected) return false;
    if (run->decoder->Rewrites(message.key, message.value)) run->decoder->Decode(message);
    if (!conditions->Passes(message.value, message.headers)) return false;
    // The message is not needed after this: the row takes over its key, value and headers.
    KafkaMsg row = ToKafkaMsg(std::move(message));
    {
      std::lock_guard guard(viewer_lock_);
      if (ViewerData) {
        (*ViewerData)[std::to_string(row.Partition) + "-" + std::to_string(row.Offset)] = row.Value;
      }
    }
    sink_.Row(row);
    if (++counter == kRowLimit + 1) {
      run->LoadingStop.Raise();
      run->ViewerStop.Raise();
      sink_.LoadingDone();
      sink_.Closed();
      sink_.Alert(text::Say(text::Id::kViewerLimit));
    }
    return false;
  };
  for (bool over = false; !over;) {
    if (run->ViewerStop.Raised()) {
      stop();
      break;
    }
    // Messages come many at a time, under one lock; a raised stop is still taken before each of
    // them, and a closed consumer counts as a stop.
    for (auto& event : consumer->NextBatch(kPollStep, kHandover)) {
      if (run->ViewerStop.Raised()) {
        stop();
        over = true;
        break;
      }
      if ((over = take(event))) break;
    }
  }
  // The ended run's consumer stays with the connection, but leaves the group: a member that
  // no longer reads would keep its share of the partitions from the test consumer, which the
  // page starts in the same group.
  (void)consumer->Close();
  PrintDiagnostic("viewer退出");
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = UnicodeLocale();
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    wchar_t wide = 0;
    locale_t previous = uselocale(locale);
    std::size_t length = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
        length == 0) {
      uselocale(previous);
      state = {};
      out += text[i];
      ++i;
      continue;
    }
    char encoded[MB_LEN_MAX];
    std::mbstate_t out_state{};
    std::size_t written = std::wcrtomb(encoded, static_cast<wchar_t>(towlower_l(wide, locale)),
                                       &out_state);
    uselocale(previous);
    if (written == static_cast<std::size_t>(-1)) {
      out.append(text.substr(i, length));
    } else {
      out.append(encoded, written);
    }
    i += length;
  }
  return out;
}

namespace {

constexpr std::string_view kHeaderPrefix = "header:";

// "NAME", "NAME=TEXT" or "NAME=" of a header condition, lower-cased already: the name up to the
// first "=" that no backslash takes as it is.
std::pair<std::string, std::optional<std::string>> SplitHeaderCondition(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      name += text[++i];
    } else if (text[i] == '=') {
      return {std::string(TrimSpaces(name)), std::string(TrimSpaces(text.substr(i + 1)))};
    } else {
      name += text[i];
    }
  }
  return {std::string(TrimSpaces(name)), std::nullopt};
}

}  // namespace

Conditions::Conditions(std::string_view text) {
  text = TrimSpaces(text);
  if (text.empty()) return;
  for (std::size_t start = 0;;) {
    auto separator = text.find("&&", start);
    std::string piece(TrimSpaces(LowerCase(text.substr(start, separator - start))));
    if (piece.starts_with(kHeaderPrefix)) {
      auto [name, wanted] =
          SplitHeaderCondition(std::string_view(piece).substr(kHeaderPrefix.size()));
      headers_wanted_.push_back({std::move(name), std::move(wanted)});
    } else {
      folded_.emplace_back(piece);
      wanted_.push_back(std::move(piece));
    }
    if (separator == std::string_view::npos) break;
    start = separator + 2;
  }
}

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool HasNonAscii(std::string_view text) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) != 0;
}

}  // namespace

Conditions::FoldedText::FoldedText(std::string lower) : lower_(std::move(lower)) {
  const std::size_t size = lower_.size();
  skip_.fill(std::max<std::size_t>(size, 1));
  for (std::size_t i = 0; i + 1 < size; ++i) {
    auto byte = static_cast<unsigned char>(lower_[i]);
    skip_[byte] = size - 1 - i;
    // The text's capitals skip as their lower case does.
    if (byte >= 'a' && byte <= 'z') skip_[byte - 32] = size - 1 - i;
  }
}

bool Conditions::FoldedText::In(std::string_view text) const {
  const std::size_t size = lower_.size();
  if (size == 0) return false;
  for (std::size_t at = 0; at + size <= text.size();
       at += skip_[static_cast<unsigned char>(text[at + size - 1])]) {
    std::size_t left = size;
    while (left > 0 && FoldAscii(text[at + left - 1]) == lower_[left - 1]) --left;
    if (left == 0) return true;
  }
  return false;
}

bool Conditions::MayPass(std::string_view value) const {
  for (const auto& wanted : folded_) {
    // Outside ASCII a lower case may even be ASCII (the Kelvin sign's is "k"): Passes decides.
    if (!wanted.In(value)) return HasNonAscii(value);
  }
  return true;
}

bool Conditions::HeadersPass(std::span<const kafka::Header> headers) const {
  for (const auto& wanted : headers_wanted_) {
    // As with the value's conditions, an empty one is never met.
    if (wanted.name.empty()) return false;
    bool met = std::ranges::any_of(headers, [&](const kafka::Header& header) {
      if (LowerCase(header.name) != wanted.name) return false;
      if (!wanted.text) return true;
      if (!header.value) return false;
      if (wanted.text->empty()) return header.value->empty();
      return LowerCase(*header.value).find(*wanted.text) != std::string::npos;
    });
    if (!met) return false;
  }
  return true;
}

bool Conditions::Passes(std::string_view value, std::span<const kafka::Header> headers) const {
  if (!HeadersPass(headers)) return false;
  if (wanted_.empty()) return true;
  std::string lower = LowerCase(value);
  for (const auto& wanted : wanted_) {
    // An empty condition is never met.
    if (wanted.empty() || lower.find(wanted) == std::string::npos) return false;
  }
  return true;
}

void Viewer::createFilter(const std::string& conditions) {
  auto made = std::make_shared<const Conditions>(conditions);
  std::lock_guard guard(viewer_lock_);
  ViewerFilter = std::move(made);
}

bool Viewer::filter(const std::string& value) const {
  std::shared_ptr<const Conditions> conditions;
  {
    std::lock_guard guard(viewer_lock_);
    conditions = ViewerFilter;
  }
  return conditions->Passes(value);
}

Status Viewer::NewViewer(const std::string& id, const std::string& topic,
                         const std::string& group) {
  auto saved = connections_.Config().FindSavedConnect(id);
  auto record = connections_.FindClient(id);
  if (!saved || !record) return Fail(text::Say(text::Id::kNotConnected));
  std::shared_ptr<kafka::Consumer> previous;
  connections_.UpdateClient(id, [&](ClientStruct& r) { previous = std::exchange(r.Viewer, nullptr); });
  if (previous) (void)previous->Close();
  auto partitions = record->Client->Partitions(topic);
  if (!partitions) return Fail(partitions.error());
  // A run shows each partition's recent messages: the group starts 50 before the newest. The
  // marks are committed before the consumer joins, the one moment the coordinator takes them
  // for partitions the consumer does not hold yet.
  std::vector<std::int32_t> ids;
  for (const auto& partition : *partitions) ids.push_back(partition.id);
  auto newest = record->Client->Offsets(topic, ids, kafka::kNewest);
  std::vector<kafka::PartitionOffset> marks;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    marks.push_back({topic, ids[i], std::max<std::int64_t>(newest[i] - 50, 0)});
  }
  std::shared_ptr<const Conditions> conditions;
  {
    std::lock_guard guard(viewer_lock_);
    conditions = ViewerFilter;
  }
  // Reading headers costs librdkafka a parse per message, also for one without any: unless the
  // conditions are about headers, the messages whose value surely fails them are not selected
  // and have none read. The quick look keeps the full comparison on the reading task, beside the
  // consumer's thread rather than after it.
  std::function<bool(const kafka::Message&)> select;
  if (!conditions->UsesHeaders()) {
    select = [conditions, decoder = record->Decoder](const kafka::Message& message) {
      return decoder->Rewrites(message.key, message.value) || conditions->MayPass(message.value);
    };
  }
  const std::string group_id = group.empty() ? "zelquarin" : group;
  Result<std::shared_ptr<kafka::Consumer>> consumer = Fail(text::Say(text::Id::kNotConnected));
  if (record->ReadOnly) {
    // A read-only connection starts each partition at the same mark without committing it and
    // without joining the group, so the group's offsets and members stay as they were.
    consumer = kafka::Consumer::OpenAt(saved->Addr, group_id, marks, saved->Version,
                                       {.auto_commit = false,
                                        .from_oldest = true,
                                        .partition_ends = true,
                                        .commit_before_join = {},
                                        .select = std::move(select),
                                        .keep = {}},
                                       record->Security);
  } else {
    consumer = kafka::Consumer::Open(saved->Addr, group_id, {topic}, saved->Version,
                                     {.auto_commit = false,
                                      .from_oldest = true,
                                      .partition_ends = true,
                                      .commit_before_join = std::move(marks),
                                      .select = std::move(select),
                                      .keep = {}},
                                     record->Security);
  }
  if (!consumer) {
    PrintDiagnostic(consumer.error());
    return Fail(consumer.error());
  }
  connections_.UpdateClient(id, [&](ClientStruct& r) { r.Viewer = *consumer; });
  PrintDiagnostic("data viewer connected.");
  return {};
}

Status Viewer::OpenViewer(const std::string& id, const std::string& topic,
                          const std::string& group, const std::string& conditions) {
  {
    std::lock_guard guard(viewer_lock_);
    if (ViewerRunning) {
      PrintDiagnostic("viewer已启动，不能重复启动");
      return {};
    }
  }
  auto record = connections_.FindClient(id);
  if (!record) return Fail(text::Say(text::Id::kNotConnected));
  std::int64_t data = 0;
  if (auto rows = GetPartition(connections_, id, topic)) {
    // A partition whose size is unknown (-1) is counted as holding nothing.
    for (const auto& row : *rows) data += std::max<std::int64_t>(row.DataSize, 0);
  }
  if (data == 0) return Fail(text::Say(text::Id::kTopicEmpty));
  // The consumer is made for the run's conditions.
  createFilter(conditions);
  if (auto made = NewViewer(id, topic, group); !made) return made;
  PrintDiagnostic("viewer启动");
  {
    std::lock_guard guard(viewer_lock_);
    ViewerData.emplace();
  }
  sink_.Range(record->Client->Offset(topic, 0, kafka::kNewest),
              record->Client->Offset(topic, 0, kafka::kOldest));
  auto consumer = connections_.FindClient(id);
  if (!consumer || !consumer->Viewer) return Fail(text::Say(text::Id::kNotConnected));
  auto run = std::make_shared<Run>();
  run->decoder = consumer->Decoder;
  {
    std::lock_guard guard(viewer_lock_);
    ViewerRunning = true;
    current_run_ = run;
  }
  tasks_.Start([this, id, topic, viewer = consumer->Viewer, run] {
    ViewerTask(id, topic, viewer, run);
  });
  return {};
}

void Viewer::StopViewer() {
  std::lock_guard guard(viewer_lock_);
  if (ViewerRunning) {
    current_run_->ViewerStop.Raise();
    PrintDiagnostic("viewer 结束信号写入成功");
  } else {
    PrintDiagnostic("viewer异常:未启动时直接调用了关闭");
  }
}

Status Viewer::CloseViewer(const std::string& id) {
  {
    std::lock_guard guard(viewer_lock_);
    if (ViewerRunning) current_run_->ViewerStop.Raise();
  }
  return connections_.CloseRoleConsumer(id, &ClientStruct::Viewer, "viewer关闭失败", "viewer关闭成功");
}

std::string Viewer::GetViewerData(const std::string& partition,
                                  const std::string& offset) const {
  std::lock_guard guard(viewer_lock_);
  if (!ViewerData) return "";
  auto found = ViewerData->find(partition + "-" + offset);
  return found == ViewerData->end() ? "" : found->second;
}

Status Viewer::OutputViewerData(const std::string& path) const {
  std::string content;
  {
    std::lock_guard guard(viewer_lock_);
    if (!ViewerData) return Fail(text::Say(text::Id::kNothingToExport));
    for (const auto& [key, value] : *ViewerData) {
      content += value;
      content += '\n';
    }
  }
  if (!FileExists(path)) {
    if (auto created = CreateFile(path); !created) return created;
  }
  return OverlayWriteFile(path, content);
}

void Viewer::ConnectionClosed(const std::string&) {
  std::lock_guard guard(viewer_lock_);
  ViewerData.reset();
}

bool Viewer::ViewerIsRunning() const {
  std::lock_guard guard(viewer_lock_);
  return ViewerRunning;
}

}  // namespace zq::modules
