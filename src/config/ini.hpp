#pragma once
// The INI document of the configuration file: our own reader and writer, because the read rules
// (continuations, triple quotes, backticks, "%(key)s" references, parent sections) and the exact
// write form are specific enough that no packaged library follows them.

#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/result.hpp"

namespace zq {

class IniSection;

struct IniKey {
  std::string name;
  std::string value;                  // as stored, before "%(key)s" references are resolved
  std::vector<std::string> comments;  // whole comment lines, each starting with '#' or ';'
  IniSection* section = nullptr;      // the section that holds the key
};

class IniSection {
 public:
  explicit IniSection(std::string name) : name_(std::move(name)) {}
  IniSection(const IniSection&) = delete;
  IniSection& operator=(const IniSection&) = delete;

  const std::string& name() const { return name_; }
  const std::deque<IniKey>& keys() const { return keys_; }
  std::vector<std::string>& comments() { return comments_; }
  const std::vector<std::string>& comments() const { return comments_; }

  // The section's own key of that name, or null (no parent lookup).
  IniKey* OwnKey(std::string_view name);
  // Replaces the value of the own key (its position stays) or appends a new key.
  IniKey& SetKey(std::string_view name, std::string value);
  // Removes the own key of that name with its comments; false when there is none. Keys handed
  // out before may move: look them up again afterwards.
  bool RemoveKey(std::string_view name);

 private:
  std::string name_;
  std::deque<IniKey> keys_;  // a deque keeps handed-out keys in place when keys are appended
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> comments_;
};

class IniDocument {
 public:
  IniDocument();
  IniDocument(IniDocument&&) = default;
  IniDocument& operator=(IniDocument&&) = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  // Reads the text by the read rules. Errors: "unclosed section: <line>",
  // "key-value delimiter not found: <line>".
  static Result<IniDocument> Parse(std::string_view text);
  static Result<IniDocument> Load(const std::string& path);
  // Configuration files are small; refusing very large ones keeps a stray pick in the import
  // dialog from filling the memory.
  static constexpr std::size_t kMaxFileSize = 64 << 20;

  // The section of that name, appended empty when missing. "" is the unnamed leading section.
  IniSection& Section(std::string_view name);
  IniSection* FindSection(std::string_view name);
  void DeleteSection(std::string_view name);
  // Sections named `name` + "." + anything, in document order.
  std::vector<IniSection*> ChildSections(std::string_view name);
  // Every section in document order, the unnamed leading one first.
  std::vector<const IniSection*> Sections() const;

  // The key by the lookup rule: the section itself, then its parents (the name cut at its last
  // "."), while the name holds a ".". Key() appends an empty key to `section` when none is found.
  IniKey* FindKey(IniSection& section, std::string_view name);
  IniKey& Key(IniSection& section, std::string_view name);

  // The key's value with its "%(name)s" references replaced.
  std::string Value(const IniKey& key);

  // The whole document in the write form: UTF-8, CR LF line ends.
  std::string Serialize() const;

 private:
  std::list<IniSection> sections_;
  std::unordered_map<std::string, IniSection*> index_;
};

}  // namespace zq
