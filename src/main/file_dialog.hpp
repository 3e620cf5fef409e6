#pragma once
// The native file dialog a page opens with view.selectFile: GTK's file chooser (through the
// desktop portal where there is one), or, for a window driven by tests, answers queued in its
// place, since WebDriver cannot click a native dialog.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zq {

// What a page asks the dialog: "open" or "save", the filter text ("description|pattern|...",
// a pattern possibly several joined by ";"), the extension a saved name gets when it has none,
// the proposed path (a folder or a file) and the dialog's caption.
struct FileRequest {
  std::string mode, filter, ext, path, caption;
};

class FileDialog {
 public:
  // The chosen local path, or nothing when the dialog was cancelled.
  using Done = std::function<void(std::optional<std::string> path)>;

  // Under automation no dialog is shown: each request is noted and takes the next queued answer.
  explicit FileDialog(bool automation) : automation_(automation) {}

  // Shows the dialog, modal over `parent`, and calls `done` on the UI thread once it is answered
  // (at once under automation). Call on the UI thread.
  void Open(GtkWindow* parent, const FileRequest& request, Done done);

  // Test hooks: the answer of the next dialog (nothing = cancelled; an empty queue answers
  // "cancelled"), and what the dialogs were asked, oldest first.
  void QueueAnswer(std::optional<std::string> answer) { answers_.push_back(std::move(answer)); }
  const std::vector<FileRequest>& Requests() const { return requests_; }

 private:
  bool automation_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<FileRequest> requests_;
};

}  // namespace zq
