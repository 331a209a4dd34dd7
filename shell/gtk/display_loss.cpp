#include "shell/gtk/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>

namespace shell::gtk {
namespace {

// Xlib's handler takes no data of ours, so what it needs sits here.
std::atomic<AbruptEndHook> pendingEnd{nullptr};
std::atomic<XIOErrorHandler> toolkitHandler{nullptr};

int onConnectionLost(Display* display) {
  if (AbruptEndHook hook = pendingEnd.load())
    hook();
  // GDK's own handler reports the loss and ends the process.
  if (XIOErrorHandler next = toolkitHandler.load())
    return next(display);
  return 0;
}

}  // namespace

void watchDisplayLoss(AbruptEndHook beforeEnd) {
  if (beforeEnd == nullptr || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    return;
  pendingEnd.store(beforeEnd);
  // Once per process: GDK sets its handler when it opens the display, and a
  // second window must not wrap ours.
  if (toolkitHandler.load() != nullptr)
    return;
  toolkitHandler.store(XSetIOErrorHandler(&onConnectionLost));
}

}  // namespace shell::gtk
