// The batch writer's line splitters on any bytes: no line holds a separator, and the lines put
// back together give the input again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modules/lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  auto text_lines = zq::modules::SplitTextLines(input);
  std::string joined;
  for (std::size_t i = 0; i < text_lines.size(); ++i) {
    if (text_lines[i].find("\r\n") != std::string::npos) std::abort();
    if (i > 0) joined += "\r\n";
    joined += text_lines[i];
  }
  if (joined != input) std::abort();

  auto file_lines = zq::modules::SplitFileLines(input);
  std::string rebuilt;
  std::size_t at = 0;
  for (auto line : file_lines) {
    if (line.find('\n') != std::string::npos) std::abort();
    // Each line is followed in the input by "\n", "\r\n" or the end.
    if (input.compare(at, line.size(), line) != 0) std::abort();
    at += line.size();
    if (at < input.size() && input[at] == '\r' && at + 1 < input.size() && input[at + 1] == '\n') ++at;
    if (at < input.size()) {
      if (input[at] != '\n') std::abort();
      ++at;
    }
  }
  if (at != input.size()) std::abort();

  // Counted first and cut batch by batch, a file gives the same lines.
  if (zq::modules::CountFileLines(input) != file_lines.size()) std::abort();
  zq::modules::FileLines batches(input);
  std::vector<std::string_view> batch;
  std::size_t seen = 0;
  for (batches.Next(3, batch); !batch.empty(); batches.Next(3, batch)) {
    for (auto line : batch) {
      if (seen >= file_lines.size() || line != file_lines[seen]) std::abort();
      ++seen;
    }
  }
  if (seen != file_lines.size()) std::abort();
  return 0;
}
