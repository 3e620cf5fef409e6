#pragma once
// The log file (log.txt in the log directory, "./cache/" unless start-up says otherwise; one
// line per failure of a native function) and the diagnostic lines on standard output.

#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace zq {

// The directory of log.txt, ending with "/". Set once at start, before any other thread runs.
void SetLogDir(std::string dir);
const std::string& LogDir();

// Appends "time<TAB>file<TAB>line<TAB>message<CR><LF>" to log.txt in the log directory, creating
// the directory on demand. Never throws and never reports: a line that cannot be written is lost.
void WriteLog(std::string_view message,
              std::source_location where = std::source_location::current());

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
