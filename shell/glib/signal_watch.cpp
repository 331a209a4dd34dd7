#include "shell/glib/signal_watch.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "common/output.hpp"

namespace shell::glib {

SignalWatch::SignalWatch(QuitHooks quit)
    : quit_(std::move(quit)),
      watches_{Watch{this, SIGINT, 0}, Watch{this, SIGTERM, 0}, Watch{this, SIGHUP, 0}} {
  // A closed terminal asks the window to go as an interrupt does: quitting
  // the usual way lets running decryptions remove what they began.
  for (auto& watch : watches_)
    watch.source = g_unix_signal_add(watch.number, &SignalWatch::onSignal, &watch);
}

SignalWatch::~SignalWatch() {
  for (const auto& watch : watches_)
    g_source_remove(watch.source);
}

gboolean SignalWatch::onSignal(gpointer data) {
  const auto& watch = *static_cast<Watch*>(data);
  SignalWatch& self = *watch.self;
  // The user asked twice: whatever the quit still waits for is not wanted.
  if (self.signalled_) {
    if (self.quit_.beforeEnd != nullptr)
      self.quit_.beforeEnd();
    _exit(128 + watch.number);
  }
  self.signalled_ = true;
  common::writeAll(STDERR_FILENO, "\nCtrl+C detected. Shutting down...\n");
  self.quit_.request();
  return G_SOURCE_CONTINUE;
}

}  // namespace shell::glib
