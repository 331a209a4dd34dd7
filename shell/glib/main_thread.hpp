// Posting work to the thread that runs the GTK main loop. Only that thread
// may touch GTK or WebKit objects; workers hand their results over here.
#pragma once

#include <glib.h>

#include <utility>

namespace shell::glib {

// Marks the calling thread as the one that runs the main loop. Called once,
// before the first window is built.
void bindMainThread();
bool onMainThread();

// In debug builds, ends the process with a message naming `what` unless it
// runs on the main thread: a GTK or WebKit call from a worker corrupts
// state silently and crashes much later, far from the cause.
#ifdef NDEBUG
inline void requireMainThread(const char*) {}
#else
void requireMainThread(const char* what);
#endif

// Runs `work` on the main thread: at once when called from within the main
// loop there, otherwise from the loop, as an idle source. Move-only
// callables are fine, so handles can travel to the main thread and be
// released there.
//
// g_main_context_invoke is not used from workers: when the main thread is
// not iterating at that moment, GLib acquires the context for the caller and
// runs the callback on the worker.
template <class F>
void invokeOnMain(F work) {
  if (onMainThread() && g_main_context_is_owner(nullptr)) {
    work();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        requireMainThread("work posted to the main thread");
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(work)), [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace shell::glib
