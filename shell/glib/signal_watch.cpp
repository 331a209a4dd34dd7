#include "shell/glib/signal_watch.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "common/output.hpp"

namespace shell::glib {

SignalWatch::SignalWatch(QuitHooks quit)
    : quit_(std::move(quit)), interrupt_{this, SIGINT, 0}, terminate_{this, SIGTERM, 0} {
  interrupt_.source = g_unix_signal_add(SIGINT, &SignalWatch::onSignal, &interrupt_);
  terminate_.source = g_unix_signal_add(SIGTERM, &SignalWatch::onSignal, &terminate_);
}

SignalWatch::~SignalWatch() {
  g_source_remove(interrupt_.source);
  g_source_remove(terminate_.source);
}

gboolean SignalWatch::onSignal(gpointer data) {
  const auto& watch = *static_cast<Watch*>(data);
  // The user asked twice: whatever the quit still waits for is not wanted.
  if (watch.self->quit_.requested())
    _exit(128 + watch.number);
  common::writeAll(STDERR_FILENO, "\nCtrl+C detected. Shutting down...\n");
  watch.self->quit_.request();
  return G_SOURCE_CONTINUE;
}

}  // namespace shell::glib
