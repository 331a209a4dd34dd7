// SIGINT, SIGTERM and SIGHUP, taken by a thread of their own: the first asks
// to quit, with a notice, whether or not a quit is already under way (the
// close button, Ctrl+Q); a second one ends the process at once, with the
// usual status of a death by that signal (130, 143, 129). Neither waits for
// the main thread, which GTK may hold for seconds.
#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <thread>

#include "common/unique_fd.hpp"
#include "shell/core/shutdown.hpp"

namespace shell::glib {

// What the watch needs of the application.
struct QuitHooks {
  // Asks the application to quit; run on the main thread, from its loop.
  std::function<void()> request;
  // What must happen before the process ends at once.
  AbruptEndHook beforeEnd = nullptr;
  // Run on the watch's thread as the first signal comes, before the request
  // is passed on: what must not wait for the main thread (the quit's
  // deadline).
  std::function<void()> signalled;
};

// One at a time in a process: the signals' handlers are the process's own.
class SignalWatch {
 public:
  explicit SignalWatch(QuitHooks quit);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // The signals' earlier handling comes back.
  ~SignalWatch();

 private:
  void watch();  // the watch's thread

  QuitHooks quit_;
  common::UniqueFd readEnd_;
  common::UniqueFd writeEnd_;
  std::array<struct sigaction, 3> previous_{};
  std::thread thread_;
};

}  // namespace shell::glib
