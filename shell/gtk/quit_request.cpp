#include "shell/gtk/quit_request.hpp"

#include <utility>

namespace shell::gtk {

QuitRequest::QuitRequest(GtkWindow* mainWindow, std::function<void()> beforeQuit)
    : mainWindow_(mainWindow),
      beforeQuit_(std::move(beforeQuit)),
      loop_(g_main_loop_new(nullptr, FALSE)) {
  // While a modal dialog holds the grab, GTK drops the main window's delete
  // event before any handler sees it, so the close button would do nothing,
  // and the dialog takes Ctrl+Q, for which it has no use. Looking at events
  // before GTK dispatches them catches both.
  gdk_event_handler_set(&QuitRequest::onEvent, this, nullptr);
}

QuitRequest::~QuitRequest() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
}

void QuitRequest::request() {
  if (requested_)
    return;
  requested_ = true;
  if (beforeQuit_)
    beforeQuit_();
  g_main_loop_quit(loop_.get());
}

void QuitRequest::runLoop() {
  if (!requested_)
    g_main_loop_run(loop_.get());
}

namespace {

// Ctrl+Q as the Quit item's accelerator takes it: Q with Control and no
// other modifier that accelerators heed (Caps Lock and Num Lock do not
// count).
bool isQuitKey(const GdkEventKey& key) {
  const guint modifiers = key.state & guint(gtk_accelerator_get_default_mod_mask());
  return gdk_keyval_to_lower(key.keyval) == GDK_KEY_q && modifiers == guint(GDK_CONTROL_MASK);
}

}  // namespace

void QuitRequest::onEvent(GdkEvent* event, gpointer data) {
  auto* self = static_cast<QuitRequest*>(data);
  if (event->type == GDK_DELETE &&
      event->any.window == gtk_widget_get_window(GTK_WIDGET(self->mainWindow_))) {
    self->request();
    return;
  }
  // Any window of the process: the main one, or a dialog over it.
  if (event->type == GDK_KEY_PRESS && isQuitKey(event->key)) {
    self->request();
    return;
  }
  gtk_main_do_event(event);
}

}  // namespace shell::gtk
