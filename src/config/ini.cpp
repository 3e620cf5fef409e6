/*
 * Turns configuration text into a document of ordered sections and keys, and writes it back. Parse
 * runs one forward pass over the text and fills the document through Section() and SetKey(), so a
 * repeated section or key merges into the one already there. Sections and keys sit in ordered
 * containers with a name index beside them, and the two must change together. References stay as
 * text until Value() resolves them, so Serialize() writes what was stored. WriteValue chooses
 * quotes by what ReadValue would do to the text, so a change to either needs a look at the other.
 */
#include "config/ini.hpp"

#include <algorithm>
#include <optional>

#include "utils/files.hpp"

namespace zq {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kTripleQuote = R"(""")";
// Bounds the growth of values that reference themselves ("a = %(a)s%(a)s").
constexpr std::size_t kMaxResolvedValue = 1 << 20;
// Ends cycles of constant length, which the size limit never catches: with b = %(c)s and c =
// %(b)s, a key that refers to b would swap the two for good.
constexpr int kMaxReplacements = 99;

std::string_view Trim(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string_view TrimLeft(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// Reads the document line by line; multi-line values read the raw text between their quotes.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    // Skips a UTF-8 byte order mark, which would otherwise hide a '[' or '#' at the very start of
    // the text.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  Status Run(IniDocument& doc) {
    IniSection* section = &doc.Section("");
    std::vector<std::string> comments;
    while (pos_ < text_.size()) {
      std::size_t line_start = pos_;
      std::string_view line = NextLine();
      std::string_view content = TrimLeft(line);
      if (content.empty()) continue;
      if (content.front() == '#' || content.front() == ';') {
        // Comments wait here until the next section header or key takes them.
        comments.emplace_back(TrimTrailingLineEnd(content));
        continue;
      }
      if (content.front() == '[') {
        // The last ']' closes the header, so a name may hold one itself: "[a]b]" names the section
        // "a]b".
        auto close = content.rfind(']');
        if (close == std::string_view::npos) {
          return Fail("unclosed section: " + std::string(TrimTrailingLineEnd(content)));
        }
        section = &doc.Section(content.substr(1, close - 1));
        std::string_view rest = TrimLeft(content.substr(close + 1));
        if (!rest.empty() && (rest.front() == '#' || rest.front() == ';')) {
          comments.emplace_back(TrimTrailingLineEnd(rest));
        }
        // Appended rather than assigned, because a header that appears twice yields the same
        // section, which may already have comments.
        auto& own = section->comments();
        own.insert(own.end(), comments.begin(), comments.end());
        comments.clear();
        continue;
      }
      auto delimiter = content.find_first_of("=:");
      if (delimiter == std::string_view::npos) {
        return Fail("key-value delimiter not found: " + std::string(TrimTrailingLineEnd(content)));
      }
      std::string_view name = Trim(content.substr(0, delimiter));
      // Turns the position inside the trimmed line back into one in the whole text, which quoted
      // values need. For "  a = 5" starting at 10: 10 + 2 leading blanks + 2 (index of '=') + 1 =
      // 15, the place just after the '='.
      std::size_t value_offset = line_start + (line.size() - content.size()) + delimiter + 1;
      std::string value = ReadValue(value_offset, Trim(content.substr(delimiter + 1)));
      IniKey& key = section->SetKey(name, std::move(value));
      // A repeated key keeps its earlier comments unless new ones were collected before it. The
      // clear() that follows brings the moved-from vector back to a known state.
      if (!comments.empty()) key.comments = std::move(comments);
      comments.clear();
    }
    return {};
  }

 private:
  // The next line without its line feed; pos_ moves past it.
  std::string_view NextLine() {
    auto end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    // After a last line without a line feed this is one past the text's size. Callers therefore
    // compare pos_ with the size before reading on, since substr() throws beyond the end.
    pos_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  static std::string_view TrimTrailingLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
  }

  // `value` is the trimmed text after the delimiter; `offset` where that text starts in the raw
  // document (after any blanks), so quoted values can span lines.
  std::string ReadValue(std::size_t offset, std::string_view value) {
    // Line ends are not skipped, so an empty value does not run into the next line. At the end of
    // the text this can give npos, but then value is empty as well and the offset goes unused.
    offset = text_.find_first_not_of(" \t\v\f", offset);
    if (value.starts_with(kTripleQuote)) return ReadQuoted(offset + 3, kTripleQuote);
    if (value.starts_with('`')) return ReadQuoted(offset + 1, "`");
    std::string result(value);
    // A trailing backslash joins the next line, trimmed: "x\" followed by "  y" gives "xy". The
    // test then sees the joined text, so a backslash ending that line continues again. On the last
    // line of the text the backslash is just dropped.
    while (!result.empty() && result.back() == '\\') {
      result.pop_back();
      if (pos_ >= text_.size()) break;
      result += Trim(NextLine());
    }
    // Runs after the joining, so the opening and closing quote may stand on different lines. One
    // pair is removed: ""a"" leaves "a" with its inner quotes.
    if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
        result.back() == result.front()) {
      result = result.substr(1, result.size() - 2);
    }
    return result;
  }

  // The raw bytes from `start` to the closing quote; the rest of the closing line is dropped.
  // A value whose closing quote never comes runs to the end of the text.
  std::string ReadQuoted(std::size_t start, std::string_view quote) {
    auto close = text_.find(quote, start);
    if (close == std::string_view::npos) {
      pos_ = text_.size();
      return std::string(text_.substr(start));
    }
    auto line_end = text_.find('\n', close + quote.size());
    // Computed from the closing quote, not from the current pos_, which already stands past the
    // first line. If the value closes on that line the result is the same place; otherwise the
    // lines it spans are skipped.
    pos_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
    return std::string(text_.substr(start, close - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Values the plain form would read back differently go between quotes.
std::string WriteValue(const std::string& value) {
  // Each test matches something ReadValue does to plain text: outer blanks are trimmed, a final
  // backslash pulls in the next line, a matching outer pair of quotes is taken off. A backtick
  // counts wherever it stands, although only a leading one opens a quoted value.
  bool plain_differs =
      value.find_first_of("\r\n`") != std::string::npos ||
      (!value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                          kBlanks.find(value.back()) != std::string_view::npos ||
                          value.back() == '\\')) ||
      value.starts_with(kTripleQuote) ||
      (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
       value.back() == value.front());
  if (!plain_differs) return value;
  // Inside triple quotes the value ends at the first three quote characters, so it must hold
  // none and must not end with a quote itself.
  if (value.find(kTripleQuote) == std::string::npos && !value.ends_with('"')) {
    return std::string(kTripleQuote) + value + std::string(kTripleQuote);
  }
  if (value.find('`') == std::string::npos) return "`" + value + "`";
  // Holds both kinds of quote: on one line (a lone CR does not end one), a pair of apostrophes
  // around it is taken off again.
  if (value.find('\n') == std::string::npos) return "'" + value + "'";
  return value;  // both kinds of quote and a line break: no form reads it back whole
}

// The first "%(name)s" in the text, as its position and length; the name holds no ")".
std::optional<std::pair<std::size_t, std::size_t>> FindReference(const std::string& text) {
  // A candidate that fails is passed over and the search resumes one character later. In "%()s
  // %(a)s" the empty name at 0 is rejected and the result is position 5, length 5.
  for (auto at = text.find("%("); at != std::string::npos; at = text.find("%(", at + 1)) {
    auto close = text.find(')', at + 2);
    // With no ")" from here on, no later "%(" can be complete either.
    if (close == std::string::npos) return std::nullopt;
    if (close > at + 2 && close + 1 < text.size() && text[close + 1] == 's') {
      return std::pair{at, close + 2 - at};
    }
  }
  return std::nullopt;
}

void WriteComments(std::string& out, const std::vector<std::string>& comments) {
  for (const auto& comment : comments) {
    // Needs a non-empty comment, as front() and substr(1) read its marker. Spacing after the
    // marker becomes one blank: "#x" and "#   x" both come out as "# x".
    out += comment.front();
    out += ' ';
    out += Trim(std::string_view(comment).substr(1));
    out += "\r\n";
  }
}

void WriteKeys(std::string& out, const IniSection& section) {
  std::size_t width = 0;
  // Pads names to the longest so the equals signs line up; beside "host", the key "a" gets three
  // extra blanks. The Parser trims names, so the padding is not read back. Widths are counted in
  // bytes.
  for (const auto& key : section.keys()) width = std::max(width, key.name.size());
  for (const auto& key : section.keys()) {
    WriteComments(out, key.comments);
    out += key.name;
    out.append(width - key.name.size(), ' ');
    out += " = ";
    out += WriteValue(key.value);
    out += "\r\n";
  }
}

}  // namespace

IniKey* IniSection::OwnKey(std::string_view name) {
  auto found = index_.find(std::string(name));
  return found == index_.end() ? nullptr : &keys_[found->second];
}

IniKey& IniSection::SetKey(std::string_view name, std::string value) {
  if (IniKey* key = OwnKey(name)) {
    key->value = std::move(value);
    return *key;
  }
  // The size before the append is the position the new key will get, so the index entry has to be
  // made first. The key also stores this section's address, so a section must stay where it was
  // built.
  index_.emplace(std::string(name), keys_.size());
  return keys_.emplace_back(IniKey{std::string(name), std::move(value), {}, this});
}

bool IniSection::RemoveKey(std::string_view name) {
  auto found = index_.find(std::string(name));
  if (found == index_.end()) return false;
  // Copied out because the index entry is erased before the loop uses the position. Keys behind
  // the gap then move down by one: removing b from a, b, c changes c from 2 to 1.
  const std::size_t at = found->second;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(found);
  for (auto& [key, position] : index_) {
    if (position > at) --position;
  }
  return true;
}

// Creating the unnamed section here puts it at the front of the list, and DeleteSection refuses to
// remove it.
IniDocument::IniDocument() { Section(""); }

Result<IniDocument> IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  // On an error the partly filled document is dropped and only the message is returned.
  if (auto parsed = Parser(text).Run(doc); !parsed) return Fail(parsed.error());
  return doc;
}

Result<IniDocument> IniDocument::Load(const std::string& path) {
  auto text = ReadWholeFile(path, IniDocument::kMaxFileSize);
  if (!text) return Fail(text.error());
  return Parse(*text);
}

IniSection& IniDocument::Section(std::string_view name) {
  if (IniSection* found = FindSection(name)) return *found;
  // index_ and the keys hold plain pointers to sections. List nodes keep their address when others
  // are added or removed, which a vector would not guarantee.
  IniSection& section = sections_.emplace_back(std::string(name));
  index_.emplace(section.name(), &section);
  return section;
}

IniSection* IniDocument::FindSection(std::string_view name) {
  auto found = index_.find(std::string(name));
  return found == index_.end() ? nullptr : found->second;
}

void IniDocument::DeleteSection(std::string_view name) {
  IniSection* section = FindSection(name);
  if (section == nullptr || name.empty()) return;
  // Comes before the removal because name may be a view of the section's own name, which is
  // destroyed with it. Child sections such as "a.b" stay when "a" is deleted.
  index_.erase(std::string(name));
  sections_.remove_if([section](const IniSection& s) { return &s == section; });
}

std::vector<IniSection*> IniDocument::ChildSections(std::string_view name) {
  // The dot keeps "ab" from counting as a child of "a". Deeper levels such as "a.b.c" do match.
  std::string prefix = std::string(name) + ".";
  std::vector<IniSection*> children;
  for (auto& section : sections_) {
    if (section.name().starts_with(prefix)) children.push_back(&section);
  }
  return children;
}

std::vector<const IniSection*> IniDocument::Sections() const {
  std::vector<const IniSection*> all;
  for (const auto& section : sections_) all.push_back(&section);
  return all;
}

IniKey* IniDocument::FindKey(IniSection& section, std::string_view name) {
  if (IniKey* key = section.OwnKey(name)) return key;
  std::string_view parent = section.name();
  // For section "a.b.c" this tries "a.b", then "a". A parent that does not exist is skipped and
  // the climb goes on.
  for (auto dot = parent.rfind('.'); dot != std::string_view::npos; dot = parent.rfind('.')) {
    parent = parent.substr(0, dot);
    if (IniSection* found = FindSection(parent)) {
      if (IniKey* key = found->OwnKey(name)) return key;
    }
  }
  return nullptr;
}

IniKey& IniDocument::Key(IniSection& section, std::string_view name) {
  // The key found may belong to a parent section, so writing through the result changes it for
  // that parent and its other children too.
  if (IniKey* key = FindKey(section, name)) return *key;
  return section.SetKey(name, "");
}

std::string IniDocument::Value(const IniKey& key) {
  std::string value = key.value;
  if (value.find('%') == std::string::npos) return value;
  for (int i = 0; i < kMaxReplacements; ++i) {
    auto match = FindReference(value);
    if (!match) break;
    std::string reference = value.substr(match->first, match->second);
    // Cuts off "%(" and ")s", four characters in all: "%(ab)s" has length 6 and leaves "ab".
    std::string name = reference.substr(2, reference.size() - 4);
    const IniKey* found = FindKey(*key.section, name);
    // A key that refers to its own name means the one in the unnamed section: "path = %(path)s/x"
    // in [s] extends the path given there.
    if (found == nullptr || found == &key) found = FindKey(Section(""), name);
    // An unknown name ends the whole resolution, so this reference and those after it remain as
    // text.
    if (found == nullptr) break;
    std::string replaced;
    for (std::size_t at = 0;;) {
      auto next = value.find(reference, at);
      replaced.append(value, at, next == std::string::npos ? std::string::npos : next - at);
      if (next == std::string::npos) break;
      // Inserts the stored value, not a resolved one; references inside it are picked up in later
      // rounds.
      replaced += found->value;
      at = next + reference.size();
      // Gives back the value as it stood before this round, never a half-replaced one.
      if (replaced.size() > kMaxResolvedValue) return value;
    }
    value = std::move(replaced);
  }
  return value;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const auto& section : sections_) {
    if (section.name().empty()) {
      // An unnamed section without keys leaves no trace, while a named one without keys still gets
      // its header.
      if (section.keys().empty()) continue;
      WriteKeys(out, section);
      out += "\r\n";
      continue;
    }
    WriteComments(out, section.comments());
    out += '[';
    out += section.name();
    out += "]\r\n";
    WriteKeys(out, section);
    out += "\r\n";
  }
  return out;
}

}  // namespace zq
