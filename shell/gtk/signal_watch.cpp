/*
 * Turns SIGINT and SIGTERM into quit requests through GLib sources, so the handler runs as
 * ordinary main loop code and may call into the quit request.
 */
#include "shell/gtk/signal_watch.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

namespace shell::gtk {

SignalWatch::SignalWatch(QuitRequest& quit)
    : quit_(quit), interrupt_{this, SIGINT, 0}, terminate_{this, SIGTERM, 0} {
  // GLib keeps the address of the member, so the object must stay where it is until the destructor
  // removes the sources.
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
  constexpr std::string_view kNotice = "\nCtrl+C detected. Shutting down...\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, kNotice.data(), kNotice.size());
  watch.self->quit_.request();
  // Keeping the source lets a second signal reach the check above.
  return G_SOURCE_CONTINUE;
}

}  // namespace shell::gtk
