// The dialog facility on GTK: file chooser dialogs, modal on the main
// window, created on the main thread for a waiting worker, one at a time.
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

  common::Result<std::string> openFile(const DialogOptions& options) override;
  common::Result<std::string> openDirectory(const DialogOptions& options) override;

  // Main thread. Cancels the open dialog and answers every later or waiting
  // call with empty text: the application is quitting.
  void closeAll();

 private:
  struct Request;
  common::Result<std::string> show(GtkFileChooserAction action, const DialogOptions& options);
  void present(std::shared_ptr<Request> request);   // main thread
  void finish(Request& request, std::string path);  // main thread

  GtkWindow* parent_;  // the main window; outlives every dialog
  DialogGate gate_;
  GtkWidget* current_ = nullptr;  // main thread only
};

}  // namespace shell::gtk
