// Choosing and filling in the texts of texts_zh.cpp and texts_en.cpp.

#include "utils/texts.hpp"

#include <array>
#include <atomic>

namespace zq::text {

namespace {

// Atomic because texts may be made on one thread while another changes the language.
std::atomic<Language> current{Language::kChinese};

using Index = std::array<std::string_view, static_cast<std::size_t>(Id::kCount)>;

// Turns the rows into an array addressed by id, so their order in a table does not matter. An id
// without a row keeps an empty view, which SayIn takes as lacking; of two rows with the same id
// the later one wins.
Index IndexOf(std::span<const Row> rows) {
  Index index{};
  for (const Row& row : rows) index[static_cast<std::size_t>(row.id)] = row.text;
  return index;
}

// Both indexes are built on the first call, whichever language it asks for, and the language
// guarantees that this happens once even when threads race. The references stay valid until the
// program exits.
const Index& Of(Language language) {
  static const Index chinese = IndexOf(ChineseRows());
  static const Index english = IndexOf(EnglishRows());
  return language == Language::kEnglish ? english : chinese;
}

// "{n}" becomes the n-th parameter; a brace that starts no such mark stays as it is.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> params) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A mark is exactly three characters with one digit, so {0} to {9} exist and "{10}" is copied
    // as it stands. The bound on i + 2 comes first and keeps both look-aheads inside the pattern.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
        pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
      auto n = static_cast<std::size_t>(pattern[i + 1] - '0');
      // A mark with no matching parameter is left visible: "{1}" with one parameter stays "{1}".
      if (n < params.size()) {
        out += params.begin()[n];
        // With the loop's own ++i this passes the three characters of the mark. The inserted
        // parameter is not scanned, so a "{0}" inside a file name or an error message is not
        // expanded.
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace

void Use(Language language) { current.store(language); }

// The comparison is exact: "EN" or "en-US" selects Chinese.
void Use(std::string_view code) { Use(code == "en" ? Language::kEnglish : Language::kChinese); }

Language Current() { return current.load(); }

std::string SayIn(Language language, Id id, std::initializer_list<std::string_view> params) {
  std::string_view pattern = Of(language)[static_cast<std::size_t>(id)];
  // An empty text counts as lacking too. If the Chinese table has none either, the answer is an
  // empty string.
  if (pattern.empty()) pattern = Of(Language::kChinese)[static_cast<std::size_t>(id)];
  return Fill(pattern, params);
}

std::string Say(Id id, std::initializer_list<std::string_view> params) {
  return SayIn(Current(), id, params);
}

// Hands out the raw rows rather than the index, so gaps and repeated ids can still be seen.
std::span<const Row> Table(Language language) {
  return language == Language::kEnglish ? EnglishRows() : ChineseRows();
}

}  // namespace zq::text
