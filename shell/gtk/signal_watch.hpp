// SIGINT and SIGTERM, delivered on the main loop: the first asks to quit;
// one that comes while the quit is under way ends the process at once, with
// the usual status of a death by that signal (130, 143).
#pragma once

#include <glib.h>

#include "shell/gtk/quit_request.hpp"

namespace shell::gtk {

class SignalWatch {
 public:
  explicit SignalWatch(QuitRequest& quit);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

 private:
  struct Watch {
    SignalWatch* self;
    int number;
    guint source;
  };
  static gboolean onSignal(gpointer watch);

  QuitRequest& quit_;
  Watch interrupt_;
  Watch terminate_;
};

}  // namespace shell::gtk
