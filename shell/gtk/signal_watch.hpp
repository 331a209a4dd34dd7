// SIGINT and SIGTERM as quit requests, delivered on the main loop.
#pragma once

#include <glib.h>

#include <functional>

namespace shell::gtk {

class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> onSignal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

 private:
  static gboolean onSignal(gpointer self);

  std::function<void()> onSignal_;
  guint interrupt_;
  guint terminate_;
};

}  // namespace shell::gtk
