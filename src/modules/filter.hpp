#pragma once
// The conditions of a search: the viewer's conditions (a value's text, headers) and, beside them,
// the key, a text the value must not hold, and regular expressions.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/kafka.hpp"
#include "modules/viewer.hpp"
#include "utils/result.hpp"

namespace re2 {
class RE2;
}

namespace zq::modules {

// The text split at "&&", each piece trimmed of spaces; a message must meet every piece:
//   key:TEXT     the key holds TEXT, without regard to case;
//   key=TEXT     the key is TEXT, byte for byte;
//   !TEXT        the value does not hold TEXT, without regard to case;
//   re:PATTERN   the value matches PATTERN, an RE2 regular expression (a part of the value;
//                (?i) for no regard to case), which takes time linear in the value's length;
//   anything else, as the viewer's conditions: the value holds it, or header:NAME[=TEXT].
// A pattern that does not compile fails the making, with RE2's words.
class Filter {
 public:
  static Result<Filter> Make(std::string_view text);

  bool Passes(const kafka::Message& message) const;
  // False only when the value surely fails the viewer's conditions: cheap, for the consumer's
  // choice of the messages whose headers it reads.
  bool MayPass(std::string_view value) const { return value_.MayPass(value); }
  // The same look at a message as librdkafka holds it, before anything of it is copied: also
  // false when its key is not the one a key=TEXT piece names or a pattern finds nothing.
  bool MayPass(const kafka::MessageView& message) const;
  // The key of a key=TEXT piece, when there is one (the last, if several).
  const std::optional<std::string>& ExactKey() const { return exact_key_; }
  // Whether any condition is about headers.
  bool UsesHeaders() const { return value_.UsesHeaders(); }

 private:
  Conditions value_;
  std::vector<std::string> key_holds_;  // lower case
  std::optional<std::string> exact_key_;
  std::vector<std::string> exact_keys_;
  std::vector<std::string> value_lacks_;  // lower case
  std::vector<std::shared_ptr<const re2::RE2>> patterns_;
};

}  // namespace zq::modules
