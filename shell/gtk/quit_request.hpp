// The one quit request that the close button, Ctrl+Q, the Quit item and the
// signals all lead to, and the main loop it ends.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "common/unique_handle.hpp"

namespace shell::gtk {

class QuitRequest {
 public:
  // `beforeQuit` ends whatever modal dialog is running.
  QuitRequest(GtkWindow* mainWindow, std::function<void()> beforeQuit);
  QuitRequest(const QuitRequest&) = delete;
  QuitRequest& operator=(const QuitRequest&) = delete;
  ~QuitRequest();

  void request();  // main thread; later requests do nothing
  bool requested() const { return requested_; }
  // Runs the main loop until the request; returns at once when it came first.
  void runLoop();

 private:
  static void onEvent(GdkEvent* event, gpointer self);

  GtkWindow* mainWindow_;
  std::function<void()> beforeQuit_;
  common::UniqueHandle<GMainLoop, g_main_loop_unref> loop_;
  bool requested_ = false;
};

}  // namespace shell::gtk
