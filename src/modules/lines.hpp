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

}  // namespace zq::modules
