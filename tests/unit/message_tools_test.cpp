// The message tools' own rules: the viewer's filter, message records, error texts, and how the
// batch writer cuts text and files into lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "modules/batch.hpp"
#include "modules/lines.hpp"
#include "modules/messages.hpp"
#include "modules/viewer.hpp"
#include "support/temp_dir.hpp"
#include "utils/texts.hpp"

namespace zq::modules {
namespace {

// The condition text is cut at &&; each piece is trimmed and must be found, ignoring case, in the
// value. A piece left empty beside other pieces fails the value, so "a&&  &&b" refuses "ab", while
// a condition that is blank as a whole lets the value through.
TEST(ViewerFilter, Table) {
  struct Case {
    const char* conditions;
    const char* value;
    bool passes;
  };
  // The literal with the invalid bytes is written in two parts because B is a hex digit and would
  // otherwise join the escape \xfe.
  const Case cases[] = {
      {"  ABC  ", "xxabcxx", true},
      {"a && b", "ab", true},
      {"a && b", "a only", false},
      {"abc&&", "abc", false},           // an empty piece is never met
      {"a&&  &&b", "ab", false},
      {"", "anything", true},
      {"     ", "anything", true},
      {"A&&a", "xAx", true},
      {"A&&a", "xxx", false},
      {"ÄBC", "xxäbcxx", true},          // Unicode lower case, not only ASCII
      {"σ", "ΣΟΦΙΑ", true},
      {"b", "\xff\xfe" "B", true},       // bytes that are no UTF-8 stay as they are
      {" key ", "the KEY is", true},
      {"key", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Conditions(c.conditions).Passes(c.value), c.passes)
        << "'" << c.conditions << "' on '" << c.value << "'";
  }
}

TEST(ViewerFilter, LowerCaseMapsCharacterByCharacter) {
  EXPECT_EQ(LowerCase("ABC Äö ΣΑ"), "abc äö σα");
  EXPECT_EQ(LowerCase("İ"), "i");  // simple mapping: one character for one
  EXPECT_EQ(LowerCase("HeLLo"), "hello");
  EXPECT_EQ(LowerCase("ÀÉÎ"), "àéî");
  EXPECT_EQ(LowerCase("Ω"), "ω");
  // The explicit length keeps the zero byte inside the string; a plain literal would end at it,
  // and the byte after it would go untested.
  EXPECT_EQ(LowerCase(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(LowerCase("\xc3"), "\xc3");  // a cut sequence is kept
}

TEST(MessageRecord, JsonInOrderWithInvalidUtf8Replaced) {
  kafka::Message message;
  message.partition = 3;
  message.offset = 1200;
  message.key = "k\xff";
  message.value = "v";
  message.timestamp_ms = -1;
  // nlohmann's default handler throws on invalid UTF-8; with the replace handler the byte \xff
  // comes out as U+FFFD, the bytes EF BF BD. The members stand in the record's order, where a
  // plain nlohmann::json object would sort them by name.
  EXPECT_EQ(ToJson(ToKafkaMsg(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "{\"Offset\":1200,\"Partition\":3,\"Timestamp\":\"\",\"Key\":\"k\xef\xbf\xbd\",\"Value\":\"v\"}");
}

TEST(MessageRecord, TimestampInLocalTime) {
  // Pins the zone so the expected local times hold on a machine set to another one; tzset makes
  // the C library read the changed variable.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(FormatTimestamp(0), "1970-01-01 08:00:00");
  // 1700000000 seconds is 22:13:20 UTC on the 14th, and eight hours on is 06:13:20 on the 15th;
  // the 999 milliseconds are cut off, not rounded up.
  EXPECT_EQ(FormatTimestamp(1700000000999), "2023-11-15 06:13:20");
  EXPECT_EQ(FormatTimestamp(-1), "");
  unsetenv("TZ");
  tzset();
}

// Three classes come out: a group authorization failure gets its own advice in place of the
// broker's text, timeouts and lost connections get the start-failed prefix before their text, and
// the last two rows are shown unchanged. Negative codes are librdkafka's own, positive ones the
// broker's.
TEST(ConsumerErrors, PageTextByClass) {
  const std::string prefix = "viewer启动失败，请先检查版本设置是否正确:";
  struct Case {
    int code;
    const char* text;
    std::string page;
  };
  const Case cases[] = {
      {30, "JoinGroup failed: Broker: Group authorization failed",
       "当前kafka需要配置group权限才能了使用。为保证生产环境kafka安全，暂不开放自定义group功能。"
       "请联系管理员添加group:zelquarin"},
      {-185, "Local: Timed out", prefix + "Local: Timed out"},
      {7, "Broker: Request timed out", prefix + "Broker: Request timed out"},
      {-195, "127.0.0.1:9/bootstrap: Connect to ipv4#127.0.0.1:9 failed: Connection refused",
       prefix + "127.0.0.1:9/bootstrap: Connect to ipv4#127.0.0.1:9 failed: Connection refused"},
      {-187, "1/1 brokers are down", prefix + "1/1 brokers are down"},
      {26, "Broker: Invalid session timeout", "Broker: Invalid session timeout"},
      {-191, "Broker: No more messages", "Broker: No more messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorPageText({c.code, c.text}, text::Id::kViewerStartFailed), c.page) << c.code;
  }
}

// A lone LF stays inside a line, and text ending in CRLF yields one more, empty line, unlike a
// file's final line end.
TEST(BatchLines, PastedTextSplitsAtCrLfOnly) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitTextLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitTextLines("a\nb"), (Lines{"a\nb"}));
  EXPECT_EQ(SplitTextLines("a\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(SplitTextLines("x"), (Lines{"x"}));
}

// A line end closes a line rather than opening the next, so "a\nb\n" is two lines, an empty file
// none and a lone LF one empty line.
TEST(BatchLines, FileLinesEndAtLf) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitFileLines(""), Lines{});
  EXPECT_EQ(SplitFileLines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitFileLines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitFileLines("a\n\nlast"), (Lines{"a", "", "last"}));
  EXPECT_EQ(SplitFileLines("\n"), (Lines{""}));
  EXPECT_EQ(SplitFileLines("a\rb\n"), (Lines{"a\rb"}));
  EXPECT_EQ(SplitFileLines("tail\r"), (Lines{"tail\r"}));  // only a CR before LF ends a line
  std::string longest(10000, 'x');
  EXPECT_EQ(SplitFileLines(longest + "\n"), (Lines{longest}));  // one message, never pieces
}

// A large file goes out batch by batch: counted first, then cut a few lines at a time, which
// must come to the same lines as cutting it all at once.
TEST(BatchLines, FileCutInBatchesGivesTheSameLines) {
  for (std::string content : {"", "\n", "a", "a\n", "a\r\nb\r\n", "a\n\nlast", "1\n2\n3\n4\n5",
                              "\n\n\n\n", "x\r", "1\n2\n3\n4\n5\n6\n"}) {
    auto whole = SplitFileLines(content);
    EXPECT_EQ(CountFileLines(content), whole.size()) << content;
    for (std::size_t most : {1, 2, 3, 100}) {
      FileLines lines(content);
      std::vector<std::string_view> cut, batch;
      // An empty batch is the end mark. A batch holding one empty line is not empty, so "\n\n\n\n"
      // runs through; five lines with most 2 come as 2, 2, 1 and then nothing. Next has to replace
      // the batch's contents, or lines would be collected twice.
      for (lines.Next(most, batch); !batch.empty(); lines.Next(most, batch)) {
        EXPECT_LE(batch.size(), most);
        cut.insert(cut.end(), batch.begin(), batch.end());
      }
      EXPECT_EQ(cut, whole) << content << " in batches of " << most;
    }
  }
}

// The batch writer tells only its sink, never the page: a recorder stands in for the page, and
// a failed run reports the page's text and the bare reason the log keeps.
class RecordingBatchSink : public BatchSink {
 public:
  void Started(std::size_t lines) override { Add("Started " + std::to_string(lines)); }
  void Progress(std::size_t lines) override { Add("Progress " + std::to_string(lines)); }
  void TextWritten() override { Add("TextWritten"); }
  void FileWritten() override { Add("FileWritten"); }
  void Failed(const std::string& text, const std::string& error) override {
    Add("Failed " + text + " | " + error);
  }
  // Returns a copy taken under the lock, so the caller's list does not change while a task adds
  // events.
  std::vector<std::string> Events() {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
  }
  std::mutex lock_;
  std::vector<std::string> events_;
};

// Connections needs an OpenSink, but this test opens nothing, so the events are dropped.
class NoOpens : public OpenSink {
  void Opened(const std::string&) override {}
  void OpenFailed(const std::string&) override {}
  void Warning(const std::string&) override {}
  void Tested(bool, const std::string&, const std::string&) override {}
  void DoctorStep(const std::string&, const modules::doctor::Step&) override {}
  void DoctorEnded(const std::string&, const modules::doctor::Outcome&) override {}
};

TEST(BatchWriter, ReportsWhatWasNotWrittenThroughItsSink) {
  test::TempDir dir;
  config::Config config(dir.path());
  ASSERT_TRUE(config.InitConf());
  NoOpens opens;
  config::Secrets secrets(dir / "secrets", false);
  Connections connections(config, secrets, opens);
  TaskGroup tasks;
  RecordingBatchSink sink;
  BatchWriter batch(connections, tasks, sink);
  const std::string missing = "open " + dir / "missing.txt" + ": No such file or directory";

  // The unreadable file is what gets reported here, although the connection is not open either.
  // WriteText returns true all the same; its failure arrives through the sink, so Wait has to come
  // before the events are read.
  EXPECT_FALSE(batch.WriteFile("not-open", "t", dir / "missing.txt"));
  ASSERT_TRUE(batch.WriteText("not-open", "t", "a\r\nb\r\nc"));
  tasks.Wait();
  EXPECT_EQ(sink.Events(),
            (std::vector<std::string>{
                "Failed 批量写入失败，文件未能读取，没有数据写入:" + missing + " | " + missing,
                std::string("Failed 批量写入失败，3行数据未写入:") + zq::text::Say(zq::text::Id::kNotConnected) + " | " +
                    zq::text::Say(zq::text::Id::kNotConnected)}));
}

}  // namespace
}  // namespace zq::modules
