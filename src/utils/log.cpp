#include "utils/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "utils/files.hpp"

namespace zq {

namespace {

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void LogFile::WriteLog(std::string_view message, std::source_location where) const {
  try {
    if (!IsExist(dir_) && !CreateDir(dir_)) return;
    int fd = ::open((dir_ + "log.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string line = LocalTimeText();
    line += '\t';
    line += where.file_name();
    line += '\t';
    line += std::to_string(where.line());
    line += '\t';
    line += message;
    line += "\r\n";
    // One write per line, so lines of concurrent callers never interleave.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // Out of memory while building the line: the line is lost, the caller goes on.
  }
}

void WriteDiagnosticLine(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zq
