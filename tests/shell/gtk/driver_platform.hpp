// The driver's GTK side: the shell's window and what the driver records of
// it, for the implementation in this folder and the GTK platform's own
// tests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/gtk/shell_window.hpp"
#include "tests/gui/support/shell_driver.hpp"

namespace guitest {

struct ShellDriver::Platform {
  GtkWindow* window() const { return shell->window(); }
  WebKitWebView* view() const { return shell->view(); }

  std::unique_ptr<shell::gtk::ShellWindow> shell;
  std::vector<ContextMenuSeen> contextMenus;
};

}  // namespace guitest
