#include "shell/gtk/signal_watch.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <string_view>
#include <utility>

namespace shell::gtk {

SignalWatch::SignalWatch(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)),
      interrupt_(g_unix_signal_add(SIGINT, &SignalWatch::onSignal, this)),
      terminate_(g_unix_signal_add(SIGTERM, &SignalWatch::onSignal, this)) {}

SignalWatch::~SignalWatch() {
  g_source_remove(interrupt_);
  g_source_remove(terminate_);
}

gboolean SignalWatch::onSignal(gpointer data) {
  constexpr std::string_view kNotice = "\nCtrl+C detected. Shutting down...\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, kNotice.data(), kNotice.size());
  static_cast<SignalWatch*>(data)->onSignal_();
  return G_SOURCE_CONTINUE;
}

}  // namespace shell::gtk
