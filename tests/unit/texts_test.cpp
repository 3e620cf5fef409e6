// The native side's two tables of texts: complete, alike in their parameters, and chosen by the
// language setting.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "utils/texts.hpp"

namespace zq::text {
namespace {

std::multiset<std::string> Marks(std::string_view text) {
  static const std::regex mark(R"(\{[0-9]\})");
  std::multiset<std::string> marks;
  std::string whole(text);
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), mark); it != std::sregex_iterator();
       ++it) {
    marks.insert(it->str());
  }
  return marks;
}

TEST(Texts, BothTablesHoldEveryTextOnceWithTheSameParameters) {
  std::map<Id, std::string_view> chinese;
  for (const Row& row : Table(Language::kChinese)) {
    EXPECT_TRUE(chinese.emplace(row.id, row.text).second) << "twice in Chinese: " << int(row.id);
  }
  std::map<Id, std::string_view> english;
  for (const Row& row : Table(Language::kEnglish)) {
    EXPECT_TRUE(english.emplace(row.id, row.text).second) << "twice in English: " << int(row.id);
  }
  for (int i = 0; i < static_cast<int>(Id::kCount); ++i) {
    const Id id = static_cast<Id>(i);
    ASSERT_TRUE(chinese.contains(id) && !chinese[id].empty()) << "no Chinese text for " << i;
    ASSERT_TRUE(english.contains(id) && !english[id].empty()) << "no English text for " << i;
    EXPECT_EQ(Marks(chinese[id]), Marks(english[id])) << chinese[id] << " | " << english[id];
  }
}

TEST(Texts, SaidInTheLanguageInUseWithParametersInTheirPlaces) {
  struct Case {
    std::string_view code;
    std::string said;
  };
  const Case cases[] = {
      {"zh", "批量写入失败，3行数据未写入:原因"},
      {"en", "Batch write failed, 3 lines not written: 原因"},
      // An unknown code is Chinese, as an unknown Language in config.ini is.
      {"fr", "批量写入失败，3行数据未写入:原因"},
  };
  for (const auto& c : cases) {
    Use(c.code);
    EXPECT_EQ(Say(Id::kBatchFailed, {"3", "原因"}), c.said) << c.code;
  }
  Use(Language::kChinese);
  // A parameter's own braces are not marks; a missing parameter leaves its mark.
  EXPECT_EQ(Say(Id::kTopicMissing, {"{1}"}), "topic不存在：{1}");
  EXPECT_EQ(Say(Id::kTopicMissing), "topic不存在：{0}");
}

}  // namespace
}  // namespace zq::text
