// The search's conditions; the viewer's own are in viewer.cpp.

#include "modules/filter.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace zq::modules {

namespace {

// The prefixes must be written in lower case, because StartsWithFolded lowers the text and not the
// prefix.
constexpr std::string_view kKeyHolds = "key:";
constexpr std::string_view kKeyIs = "key=";
constexpr std::string_view kLacks = "!";
constexpr std::string_view kPattern = "re:";
constexpr std::string_view kJoin = "&&";

// Removes spaces (U+0020 only) from both ends, as the viewer's conditions do.
std::string_view TrimSpaces(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         LowerCase(text.substr(0, prefix.size())) == std::string(prefix);
}

}  // namespace

// Cuts the text at each "&&" and sorts the pieces by prefix; what has none is joined again for
// Conditions. "KEY:Foo && !Bar && baz" gives the key part "foo", the unwanted "bar" and the
// viewer's piece "baz".
Result<Filter> Filter::Make(std::string_view text) {
  Filter filter;
  std::string viewer_pieces;
  text = TrimSpaces(text);
  for (std::size_t start = 0; !text.empty();) {
    auto separator = text.find(kJoin, start);
    // For the last piece separator is npos, and the huge count this gives is cut by substr to the
    // end of the text.
    std::string_view piece = TrimSpaces(text.substr(start, separator - start));
    if (StartsWithFolded(piece, kKeyHolds)) {
      filter.key_holds_.push_back(LowerCase(TrimSpaces(piece.substr(kKeyHolds.size()))));
    } else if (StartsWithFolded(piece, kKeyIs)) {
      std::string key(TrimSpaces(piece.substr(kKeyIs.size())));
      filter.exact_keys_.push_back(key);
      filter.exact_key_ = key;
    } else if (piece.starts_with(kLacks)) {
      filter.value_lacks_.push_back(LowerCase(TrimSpaces(piece.substr(kLacks.size()))));
    } else if (StartsWithFolded(piece, kPattern)) {
      RE2::Options options;
      options.set_log_errors(false);
      // Spaces after "re:" belong to the pattern, and case counts. A pattern cannot hold "&&", as
      // the text is cut there first. A bad one fails the whole filter.
      auto pattern = std::make_shared<const RE2>(piece.substr(kPattern.size()), options);
      if (!pattern->ok()) return Fail(pattern->error());
      filter.patterns_.push_back(std::move(pattern));
    } else {
      if (!viewer_pieces.empty()) viewer_pieces += kJoin;
      viewer_pieces += piece;
    }
    if (separator == std::string_view::npos) break;
    start = separator + kJoin.size();
  }
  filter.value_ = Conditions(viewer_pieces);
  return filter;
}

// A first sieve that lowers no text itself: it leaves out the "key:" and "!" conditions, so a
// message it lets through still has to go to Passes.
bool Filter::MayPass(const kafka::MessageView& message) const {
  for (const auto& key : exact_keys_) {
    if (message.key != key) return false;
  }
  for (const auto& pattern : patterns_) {
    if (!RE2::PartialMatch(message.value, *pattern)) return false;
  }
  return value_.MayPass(message.value);
}

bool Filter::Passes(const kafka::Message& message) const {
  for (const auto& key : exact_keys_) {
    if (message.key != key) return false;
  }
  if (!key_holds_.empty()) {
    // Lowered once for the whole list, and not at all when there is no such condition.
    std::string key = LowerCase(message.key);
    for (const auto& wanted : key_holds_) {
      if (wanted.empty() || key.find(wanted) == std::string::npos) return false;
    }
  }
  for (const auto& pattern : patterns_) {
    if (!RE2::PartialMatch(message.value, *pattern)) return false;
  }
  if (!value_lacks_.empty()) {
    std::string value = LowerCase(message.value);
    for (const auto& unwanted : value_lacks_) {
      // A bare "!" is skipped, since an empty text is found in every value and would reject each
      // message.
      if (!unwanted.empty() && value.find(unwanted) != std::string::npos) return false;
    }
  }
  return value_.Passes(message.value, message.headers);
}

}  // namespace zq::modules
