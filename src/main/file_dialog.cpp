/*
 * Shows the desktop's native open or save dialog and hands the chosen path, or nothing, to a
 * callback. Open returns as soon as the dialog is shown, and the answer arrives later through the
 * "response" signal. Under automation no dialog appears: the request is recorded and the callback
 * runs before Open returns.
 */
#include "main/file_dialog.hpp"

#include <memory>
#include <string_view>
#include <utility>

namespace zq {

namespace {

// The filter text is "description|pattern|description|pattern...", a pattern possibly several
// joined by ";". "*.*" means every file, as on the desktops the text comes from.
void AddFilters(GtkFileChooser* chooser, std::string_view text) {
  // "Text|*.txt;*.log|All|*.*" splits into four parts and gives two filters, the first with two
  // patterns.
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto bar = text.find('|', start);
    // For the last part `bar` is npos, and the huge count makes substr take everything up to the
    // end.
    parts.emplace_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // Parts are read in pairs, so a description left without a pattern at the end is ignored.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, parts[i].c_str());
    std::string_view patterns = parts[i + 1];
    for (std::size_t start = 0;;) {
      auto semi = patterns.find(';', start);
      std::string pattern(patterns.substr(start, semi - start));
      if (pattern == "*.*") pattern = "*";
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

void FileDialog::Open(GtkWindow* parent, const FileRequest& request, Done done) {
  if (automation_) {
    // Under test the answers come from the queue; an empty queue answers "cancelled".
    requests_.push_back(request);
    std::optional<std::string> answer;
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    done(std::move(answer));
    return;
  }
  bool save = request.mode == "save";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.caption.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  AddFilters(chooser, request.filter);
  if (!request.path.empty()) {
    if (g_file_test(request.path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, request.path.c_str());
    } else {
      // The path is not an existing folder, so it is split: "/tmp/out.txt" gives the folder "/tmp"
      // and the name "out.txt". Saving only suggests the name, as the file need not exist; opening
      // selects the file itself. Both strings are allocated by GLib and freed below.
      char* folder = g_path_get_dirname(request.path.c_str());
      char* name = g_path_get_basename(request.path.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      if (save) {
        gtk_file_chooser_set_current_name(chooser, name);
      } else {
        gtk_file_chooser_set_filename(chooser, request.path.c_str());
      }
      g_free(folder);
      g_free(name);
    }
  }
  struct Pending {
    Done done;
    std::string ext;
    bool save;
  };
  // Outlives this call because the response comes later; the signal handler takes ownership and
  // deletes it.
  auto* pending = new Pending{std::move(done), request.ext, save};
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            path = chosen;
            g_free(chosen);
            // A name typed without an extension gets the default one.
            std::string_view name = *path;
            // Only the part after the last slash is searched for a dot, so with the extension
            // "txt" the path "/tmp/v1.0/out" becomes "/tmp/v1.0/out.txt". Without a slash, rfind
            // gives npos, and adding 1 wraps to 0, which keeps the whole name.
            name = name.substr(name.rfind('/') + 1);
            if (pending->save && !pending->ext.empty() && name.find('.') == std::string::npos) {
              *path += "." + pending->ext;
            }
          }
        }
        // Runs for every response; one other than accept passes an empty optional, which means
        // cancelled. The dialog's own reference is dropped only afterwards.
        pending->done(std::move(path));
        g_object_unref(native);
      }),
      pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zq
