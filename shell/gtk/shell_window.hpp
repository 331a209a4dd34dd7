// The running shell on GTK: the window with its menu and web view, the
// scheme and bridge handlers, the quit request and the background tasks.
// shell::run drives it; test harnesses drive it step by step.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>

#include "common/error.hpp"
#include "shell/app.hpp"

namespace shell::gtk {

class ShellWindow {
 public:
  // Needs GTK initialised. Builds everything, starts the startup hook and the
  // first load, and shows the window; the main loop is not entered yet. Ends
  // the process (status 1) when the page tree holds no index.html.
  static common::Result<std::unique_ptr<ShellWindow>> open(WindowSettings settings);

  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  // Shuts down, then releases the window and its view.
  ~ShellWindow();

  // Runs the main loop until the quit request.
  void run();
  // Quits if no quit came yet, hides the window and serves the running
  // tasks until they end, for two seconds at most; returns how many were
  // still running then and have been abandoned. Those keep using the shell's
  // services, so the process must end without releasing anything.
  std::size_t shutDown();
  // From now on a quit, whichever way it comes, ends the process at the
  // latest kQuitDeadline after it was asked for, also while the main thread
  // is held elsewhere: how the application runs. Off by default, for test
  // harnesses that go on in the process after a quit.
  void endProcessAtQuitDeadline();
  void requestQuit();
  bool quitRequested() const;

  GtkWindow* window() const;
  WebKitWebView* view() const;

 private:
  struct Parts;
  explicit ShellWindow(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace shell::gtk
