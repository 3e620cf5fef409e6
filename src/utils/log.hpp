#pragma once
// The log file (log.txt in the log directory; one line per failure of a native function) and the
// diagnostic lines on standard output.

#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace zq {

// log.txt in one directory, given at start: beside the executable or in the user's state
// directory (config/places.hpp). The directory is made on demand. Safe from any thread.
class LogFile {
 public:
  // `dir` ends with "/".
  explicit LogFile(std::string dir) : dir_(std::move(dir)) {}
  const std::string& Dir() const { return dir_; }

  // Appends "time<TAB>file<TAB>line<TAB>message<CR><LF>". Never throws and never reports: a
  // line that cannot be written is lost.
  void WriteLog(std::string_view message,
                std::source_location where = std::source_location::current()) const;

 private:
  std::string dir_;
};

// Writes one already formatted diagnostic line ("[...]\n") to standard output in one write.
void WriteDiagnosticLine(const std::string& line);

// One diagnostic line: the items in their default text form, separated by blanks, inside
// square brackets. A failing write is ignored.
template <class... Items>
void PrintDiagnostic(const Items&... items) {
  std::ostringstream out;
  out << std::boolalpha << '[';
  bool first = true;
  ((out << (first ? "" : " ") << items, first = false), ...);
  out << "]\n";
  WriteDiagnosticLine(out.str());
}

}  // namespace zq
