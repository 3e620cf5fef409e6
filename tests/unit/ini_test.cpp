/*
 * Pins how IniDocument turns text into sections and keys and back into text. The reading tests
 * parse a small text and either go through ValueOf, where parent sections and %(name)s references
 * take part, or look at the stored keys directly. The writing tests compare Serialize byte for
 * byte, or parse its output again and compare the raw values. The last test works on one document
 * step by step, its checks relying on the steps before them.
 */
#include <gtest/gtest.h>

#include "config/ini.hpp"

namespace zq {
namespace {

// Asks the document rather than the section for the key and its value, so a parent's key is found
// and references are expanded. A missing section or key comes back as a marker text, which makes
// the failing comparison say which of the two was absent.
std::string ValueOf(IniDocument& doc, std::string_view section, std::string_view key) {
  IniSection* found = doc.FindSection(section);
  if (found == nullptr) return "<no section>";
  IniKey* k = doc.FindKey(*found, key);
  return k == nullptr ? "<no key>" : doc.Value(*k);
}

struct ReadCase {
  const char* rule;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;
};

TEST(IniRead, FollowsTheReadRules) {
  // Two rows worth tracing: the continuation row drops the blanks before a continued line but
  // keeps those before the backslash, so a, "b  " and c join to "ab  c". In the 99 row each
  // replacement of %(a)s takes the leading section's "%(a)s.", adding one dot, so 99 dots stand
  // behind a reference that is still there.
  const ReadCase cases[] = {
      {"plain", "[s]\nk = v\n", "s", "k", "v"},
      {"blanks around key and value", "[s]\n  k   =   v w  \n", "s", "k", "v w"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\r\nk = v\r\n", "s", "k", "v"},
      {"colon delimiter", "[s]\nk: v\n", "s", "k", "v"},
      {"first delimiter wins", "[s]\nk = a:b=c\n", "s", "k", "a:b=c"},
      {"no trailing comments", "[s]\nk = a # b ; c\n", "s", "k", "a # b ; c"},
      {"continuation", "[s]\nk = a\\\n   b  \\\n c\nn = 1\n", "s", "k", "ab  c"},
      {"continuation at end of file", "[s]\nk = a\\", "s", "k", "a"},
      {"triple quotes on one line", "[s]\nk = \"\"\"a`b\"\"\" ignored\n", "s", "k", "a`b"},
      {"triple quotes over lines", "[s]\nk = \"\"\"one\r\n  two\"\"\"\r\nn = 1\r\n", "s", "k",
       "one\r\n  two"},
      {"backticks", "[s]\nk = `a;b\n#c`\n", "s", "k", "a;b\n#c"},
      {"double quotes removed", "[s]\nk = \"q v\"\n", "s", "k", "q v"},
      {"single quotes removed", "[s]\nk = 'q'\n", "s", "k", "q"},
      {"mismatched quotes kept", "[s]\nk = \"q'\n", "s", "k", "\"q'"},
      {"unnamed leading section", "top = 1\n[s]\n", "", "top", "1"},
      {"duplicate key takes the new value", "[s]\nk = 1\nk = 2\n", "s", "k", "2"},
      {"header continues a section", "[s]\na = 1\n[t]\n[s]\nb = 2\n", "s", "a", "1"},
      {"header name up to the last bracket", "[a]b] # c\nk = v\n", "a]b", "k", "v"},
      {"names are case-sensitive", "[s]\nK = upper\nk = lower\n", "s", "K", "upper"},
      {"parent lookup", "[connect]\nLabel = P\n[connect.x.y]\nName = n\n", "connect.x.y",
       "Label", "P"},
      {"reference in the same section", "[s]\na = x\nb = %(a)s-%(a)s\n", "s", "b", "x-x"},
      {"reference through a parent", "[p]\na = x\n[p.c]\nb = <%(a)s>\n", "p.c", "b", "<x>"},
      {"reference to the leading section", "top = T\n[s]\nb = %(top)s\n", "s", "b", "T"},
      {"self reference resolves in the leading section", "k = D\n[s]\nk = <%(k)s>\n", "s",
       "k", "<D>"},
      {"stops at the first unresolved reference", "[s]\nb = %(no)s %(a)s\na = x\n", "s", "b",
       "%(no)s %(a)s"},
      {"stops after 99 replacements", "a = %(a)s.\n[s]\na = %(a)s\n", "s", "a",
       "%(a)s" + std::string(99, '.')},
      {"percent without reference", "[s]\nk = 100%\n", "s", "k", "100%"},
  };
  for (const auto& c : cases) {
    auto doc = IniDocument::Parse(c.text);
    ASSERT_TRUE(doc) << c.rule << ": " << doc.error();
    EXPECT_EQ(ValueOf(*doc, c.section, c.key), c.expected) << c.rule;
  }
}

// Limiting the number of replacements is not enough here: where one step fills both references,
// each step doubles them, and 99 steps would mean 2^99. The bound is on the size of the result, 2
// << 20 or 2,097,152 bytes.
TEST(IniRead, SelfDoublingReferencesStayBounded) {
  auto doc = IniDocument::Parse("a = %(a)s%(a)s\n[s]\na = %(a)s\n");
  ASSERT_TRUE(doc);
  EXPECT_LE(ValueOf(*doc, "s", "a").size(), 2u << 20);
}

TEST(IniRead, RefusesBrokenLines) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[general\r\nk = v\r\n", "unclosed section: [general"},
      {"[s]\r\n  just words\r\n", "key-value delimiter not found: just words"},
      {"\x01\x02\x03", "key-value delimiter not found: \x01\x02\x03"},
  };
  for (const auto& c : cases) {
    auto doc = IniDocument::Parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST(IniRead, KeysKeepTheirOrderAndCommentsAttachToTheNextItem) {
  auto doc = IniDocument::Parse("; about s\n[s] # inline\n# about b\nb = 1\na = 2\nb = 3\n");
  ASSERT_TRUE(doc);
  IniSection* s = doc->FindSection("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->comments(), (std::vector<std::string>{"; about s", "# inline"}));
  ASSERT_EQ(s->keys().size(), 2u);
  EXPECT_EQ(s->keys()[0].name, "b");
  // The second b overwrites the value in place: b keeps its first position and its comment, so the
  // section holds two keys, not three.
  EXPECT_EQ(s->keys()[0].value, "3");
  EXPECT_EQ(s->keys()[0].comments, std::vector<std::string>{"# about b"});
  EXPECT_EQ(s->keys()[1].name, "a");
}

// The padding is worked out for each section alone: Label's five letters set the width in the
// first, Version's seven in the second, so Name gets three extra blanks there. Lines end in CRLF
// and a blank line closes each section, the last one too.
TEST(IniWrite, PadsKeysToTheLongestNameOfTheirSection) {
  IniDocument doc;
  IniSection& general = doc.Section("general");
  general.SetKey("Label", "a,b");
  general.SetKey("Skin", "light");
  IniSection& connect = doc.Section("connect.00150983c");
  connect.SetKey("Name", "abc");
  connect.SetKey("Addr", "127.0.0.1:9092");
  connect.SetKey("Version", "");
  connect.SetKey("Label", "x");
  EXPECT_EQ(doc.Serialize(),
            "[general]\r\n"
            "Label = a,b\r\n"
            "Skin  = light\r\n"
            "\r\n"
            "[connect.00150983c]\r\n"
            "Name    = abc\r\n"
            "Addr    = 127.0.0.1:9092\r\n"
            "Version = \r\n"
            "Label   = x\r\n"
            "\r\n");
}

// Comments are rewritten as marker, one blank and trimmed text; keys before the first header are
// written without one. A semicolon or hash leaves a value plain, while a backtick or a line break
// puts it in triple quotes, and the LF inside that value stays LF although the lines end in CRLF.
TEST(IniWrite, WritesCommentsLeadingKeysAndQuotedValues) {
  auto doc = IniDocument::Parse(
      "top = 1\n"
      "#    spaced comment   \n"
      "[s]\n"
      ";note\n"
      "plain = a;b#c\n"
      "tick = \"\"\"a`b\"\"\"\n"
      "lines = \"\"\"x\ny\"\"\"\n"
      "[empty]\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Serialize(),
            "top = 1\r\n"
            "\r\n"
            "# spaced comment\r\n"
            "[s]\r\n"
            "; note\r\n"
            "plain = a;b#c\r\n"
            "tick  = \"\"\"a`b\"\"\"\r\n"
            "lines = \"\"\"x\ny\"\"\"\r\n"
            "\r\n"
            "[empty]\r\n"
            "\r\n");
}

TEST(IniWrite, EveryValueReadsBackUnchanged) {
  // Values whose plain form would read back differently (a trailing backslash would swallow the
  // next line; outer blanks and quotes would be stripped) are written quoted.
  const std::string values[] = {
      "plain",          "a;b#c",        "with`tick",      "two\nlines",   "crlf\r\nend",
      "ends with \\",   " leading",     "trailing ",      "\"quoted\"",   "'single'",
      "\"\"\"starts",   "mid\"\"\"dle", "",             "%(x)s",
      "中文,名称",      "\ttab",        "=:",
      // both kinds of quote, wrapped in quotes (found by fuzzing)
      "\"D\"b\"\"\"\"O`0\"",  "\"a\rb`\"",
  };
  IniDocument doc;
  IniSection& s = doc.Section("s");
  for (std::size_t i = 0; i < std::size(values); ++i) {
    s.SetKey("k" + std::to_string(i), values[i]);
  }
  // Comes after the last listed value, so a value that ran on into its next line would take this
  // key with it.
  s.SetKey("after", "still here");
  auto back = IniDocument::Parse(doc.Serialize());
  ASSERT_TRUE(back) << back.error();
  IniSection* t = back->FindSection("s");
  ASSERT_NE(t, nullptr);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // OwnKey and the raw value leave out parents and references, so %(x)s must come back as typed.
    IniKey* key = t->OwnKey("k" + std::to_string(i));
    ASSERT_NE(key, nullptr) << i;
    EXPECT_EQ(key->value, values[i]) << i;
  }
  ASSERT_NE(t->OwnKey("after"), nullptr);
  EXPECT_EQ(t->OwnKey("after")->value, "still here");
}

TEST(IniDocument, SectionOperations) {
  auto doc = IniDocument::Parse("[connect]\n[connect.a]\nName = 1\n[other]\n[connect.b]\n");
  ASSERT_TRUE(doc);
  auto children = doc->ChildSections("connect");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->name(), "connect.a");
  EXPECT_EQ(children[1]->name(), "connect.b");
  doc->DeleteSection("connect.a");
  doc->DeleteSection("missing");
  EXPECT_EQ(doc->FindSection("connect.a"), nullptr);
  EXPECT_EQ(doc->ChildSections("connect").size(), 1u);
  IniSection& added = doc->Section("connect.c");
  // Compares addresses: Section appends a missing section and returns the stored object itself,
  // not a copy.
  EXPECT_EQ(doc->Sections().back(), &added);
  IniKey& created = doc->Key(added, "Label");
  EXPECT_EQ(created.value, "");
  EXPECT_EQ(added.keys().size(), 1u);
}

}  // namespace
}  // namespace zq
