// SIGINT, SIGTERM and SIGHUP, delivered on the main loop: the first asks to
// quit, with a notice, whether or not a quit is already under way (the
// close button, Ctrl+Q); a second one ends the process at once, with the
// usual status of a death by that signal (130, 143, 129).
#pragma once

#include <glib.h>

#include <array>
#include <functional>

#include "shell/core/shutdown.hpp"

namespace shell::glib {

// What the watch needs of the application: asking it to quit (on the main
// thread), and what must happen before the process ends at once.
struct QuitHooks {
  std::function<void()> request;
  AbruptEndHook beforeEnd = nullptr;
};

class SignalWatch {
 public:
  explicit SignalWatch(QuitHooks quit);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

 private:
  struct Watch {
    SignalWatch* self = nullptr;
    int number = 0;
    guint source = 0;
  };
  static gboolean onSignal(gpointer watch);

  QuitHooks quit_;
  bool signalled_ = false;
  std::array<Watch, 3> watches_;
};

}  // namespace shell::glib
