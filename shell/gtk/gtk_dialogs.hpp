// The dialog facility on GTK: file chooser dialogs, modal on the main
// window, created on the main thread one at a time; a request waits for its
// turn there, holding no thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/core/context.hpp"
#include "shell/core/dialog_gate.hpp"

namespace shell::gtk {

class GtkDialogs final : public DialogFacility, public std::enable_shared_from_this<GtkDialogs> {
 public:
  // Main thread, before the first dialog: sets up GTK so that no dialog
  // leaves a record of the run (recent files, chooser settings).
  explicit GtkDialogs(GtkWindow* parent);

  void openFile(const DialogOptions& options, Answer<std::string> answer) override;
  void openDirectory(const DialogOptions& options, Answer<std::string> answer) override;

  // Main thread. Cancels the open dialog and answers every later or waiting
  // request with empty text: the application is quitting.
  void closeAll();

 private:
  struct Request;
  void request(GtkFileChooserAction action, const DialogOptions& options,
               Answer<std::string> answer);
  void presentSoon(std::shared_ptr<Request> request);  // main thread
  void present(std::shared_ptr<Request> request);      // main thread
  static void answer(Request& request, std::string path);
  // Answers, ends the dialog and gives the next one its turn. Main thread.
  void finish(Request& request, std::string path);

  GtkWindow* parent_;             // the main window; outlives every dialog
  DialogGate gate_;               // main thread only
  GtkWidget* current_ = nullptr;  // main thread only
};

}  // namespace shell::gtk
