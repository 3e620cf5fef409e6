#pragma once
// The batch writer: one message per line of pasted text or of a file, sent in batches of 5,000
// lines. Its sink hears of a batch once the cluster has acknowledged it, and of any line that
// was not written.

#include <cstddef>
#include <string>

#include "modules/connect.hpp"
#include "utils/result.hpp"
#include "utils/tasks.hpp"

namespace zq::modules {

// Where a batch run reports, from the task that runs it.
class BatchSink {
 public:
  virtual ~BatchSink() = default;
  // A file has been read: the number of lines it will write.
  virtual void Started(std::size_t lines) = 0;
  // A full batch of a file was acknowledged.
  virtual void Progress(std::size_t lines) = 0;
  // Every line of the pasted text was acknowledged.
  virtual void TextWritten() = 0;
  // Every line of the file was acknowledged.
  virtual void FileWritten() = 0;
  // A run failed. `text` says how many lines were not written and why; `error` is the reason
  // as it came (the file's, the connection's or the cluster's), which the log keeps.
  virtual void Failed(const std::string& text, const std::string& error) = 0;
};

class BatchWriter {
 public:
  BatchWriter(Connections& connections, TaskGroup& tasks, BatchSink& sink);

  // Starts writing the text's lines in the background and answers at once.
  Status WriteText(const std::string& id, const std::string& topic, const std::string& text);
  // Writes the file's lines and answers when the run has ended; the sink has heard of it all,
  // and the answer is the error as it came.
  Status WriteFile(const std::string& id, const std::string& topic, const std::string& path);

 private:
  Connections& connections_;
  TaskGroup& tasks_;
  BatchSink& sink_;
};

}  // namespace zq::modules
