#pragma once
// How the batch writer cuts pasted text and files into lines, one message each.

#include <string>
#include <string_view>
#include <vector>

namespace zq::modules {

// Lines of pasted text: the pieces between "\r\n". The views point into `text`.
std::vector<std::string_view> SplitTextLines(std::string_view text);
// Lines of a file: they end at "\n", a "\r" before it is not part of the line, a last line
// without an end is a line. The views point into `content`.
std::vector<std::string_view> SplitFileLines(std::string_view content);

// The number of lines SplitFileLines finds, without cutting them out.
std::size_t CountFileLines(std::string_view content);
// Cuts a file's lines a few at a time, as SplitFileLines would all at once: a large file's
// batches can go out without a view of every line held first.
class FileLines {
 public:
  explicit FileLines(std::string_view content) : rest_(content) {}
  // Replaces `lines` with the next lines, at most `most` of them; empty at the end.
  void Next(std::size_t most, std::vector<std::string_view>& lines);

 private:
  std::string_view rest_;
};

}  // namespace zq::modules
