// Posting work to the thread that runs the GTK main loop. Only that thread
// may touch GTK or WebKit objects; workers hand their results over here.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace shell::gtk {

// Runs `work` on the main context's thread: at once when called there,
// otherwise from the main loop. Move-only callables are fine, so handles can
// travel to the main thread and be released there.
template <class F>
void invokeOnMain(F work) {
  auto* heap = new F(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// Runs what was posted until nothing is left: used while shutting down, so
// that answers posted by finished workers are delivered and freed.
inline void drainMainContext() {
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
}

}  // namespace shell::gtk
