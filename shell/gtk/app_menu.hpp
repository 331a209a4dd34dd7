// The default application menu, adapted to Linux: a menu bar above the view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace shell::gtk {

struct MenuTargets {
  GtkWindow* window;
  WebKitWebView* view;
  std::function<void()> quit;
};

// `targets` must outlive the menu bar.
GtkWidget* buildMenuBar(const MenuTargets& targets, GtkAccelGroup* accelerators);

}  // namespace shell::gtk
