// SIGINT and SIGTERM, delivered on the main loop: the first asks to quit;
// one that comes while the quit is under way ends the process at once, with
// the usual status of a death by that signal (130, 143).
#pragma once

#include <glib.h>

#include <functional>

namespace shell::glib {

// What the watch needs of the application's quit: whether one was asked
// for, and asking for it. Both run on the main thread.
struct QuitHooks {
  std::function<bool()> requested;
  std::function<void()> request;
};

class SignalWatch {
 public:
  explicit SignalWatch(QuitHooks quit);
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

  QuitHooks quit_;
  Watch interrupt_;
  Watch terminate_;
};

}  // namespace shell::glib
