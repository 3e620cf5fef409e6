// A topic's settings through the native function the settings panel calls, on a real broker.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/connect.hpp"
#include "modules/kafka.hpp"
#include "support/broker.hpp"
#include "support/native_test.hpp"
#include "utils/texts.hpp"

namespace zq {
namespace {

using nlohmann::json;
using test::Unique;

using TopicConfigTest = test::NativeTest;

// The row of a setting, or null when the answer has none of that name.
json Setting(const json& rows, const std::string& name) {
  for (const auto& row : rows) {
    if (row["Name"] == name) return row;
  }
  return nullptr;
}

TEST_F(TopicConfigTest, SettingsShowWhereTheirValuesComeFrom) {
  std::string topic = Unique("settings");
  {
    auto admin = kafka::Client::OpenAdmin({test::SingleBroker()}, {});
    ASSERT_TRUE(admin) << admin.error();
    ASSERT_TRUE((*admin)->CreateTopic(topic, 1, 1, {{"retention.ms", "12345"}}));
  }
  std::string id = OpenSingle();
  auto rows = json::parse(Text("GetTopicConfig", {id, topic}));
  ASSERT_TRUE(rows.is_array());
  ASSERT_GT(rows.size(), 10u) << rows.dump();

  struct Case {
    const char* name;
    json value;  // null: any value
    const char* source;
    bool is_default;
  };
  const Case cases[] = {
      // Set for this topic when it was made.
      {"retention.ms", "12345", "DYNAMIC_TOPIC_CONFIG", false},
      // Set nowhere: the broker's built-in value.
      {"min.cleanable.dirty.ratio", "0.5", "DEFAULT_CONFIG", true},
      {"cleanup.policy", "delete", "DEFAULT_CONFIG", true},
  };
  for (const auto& c : cases) {
    json row = Setting(rows, c.name);
    ASSERT_TRUE(row.is_object()) << c.name << " missing from " << rows.dump();
    if (!c.value.is_null()) {
      EXPECT_EQ(row["Value"], c.value) << c.name;
    }
    EXPECT_EQ(row["Source"], c.source) << c.name;
    EXPECT_EQ(row["Default"], c.is_default) << c.name;
    EXPECT_EQ(row["Sensitive"], false) << c.name;
  }
  // Every row carries every field, flags as booleans; the names come sorted.
  std::vector<std::string> names;
  for (const auto& row : rows) {
    EXPECT_TRUE(row["Name"].is_string()) << row.dump();
    EXPECT_TRUE(row["Value"].is_string() || row["Value"].is_null()) << row.dump();
    EXPECT_TRUE(row["Source"].is_string()) << row.dump();
    for (const char* flag : {"Default", "Sensitive", "ReadOnly"}) {
      EXPECT_TRUE(row[flag].is_boolean()) << flag << " in " << row.dump();
    }
    // A sensitive value never reaches the page.
    if (row["Sensitive"] == true) {
      EXPECT_EQ(row["Value"], kafka::kHiddenValue) << row.dump();
    }
    names.push_back(row["Name"]);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(Errors(), "");
}

TEST_F(TopicConfigTest, UnknownTopicAndClosedConnectionFailWithAClearText) {
  std::string id = OpenSingle();
  std::string missing = Unique("missing");
  EXPECT_EQ(Call("GetTopicConfig", {id, missing}), Value(Undefined{}));
  EXPECT_EQ(Errors(), "topic不存在：" + missing);
  // Describing never creates the topic it looks at.
  EXPECT_EQ(Text("GetTopics", {id}).find(missing), std::string::npos);

  // A name with a NUL byte is refused before anything is sent.
  EXPECT_EQ(Call("GetTopicConfig", {id, std::string("a\0b", 3)}), Value(Undefined{}));
  EXPECT_NE(Errors().find("NUL"), std::string::npos);

  EXPECT_EQ(Call("CloseConnect", {id}), Value(std::int32_t{1}));
  EXPECT_EQ(Call("GetTopicConfig", {id, missing}), Value(Undefined{}));
  EXPECT_EQ(Errors(), zq::text::Say(zq::text::Id::kNotConnected));
}

}  // namespace
}  // namespace zq
