// The display going away (the X server ended, the connection cut): GDK
// then ends the process on the spot, from inside Xlib, without unwinding.
#pragma once

#include "shell/core/shutdown.hpp"

namespace shell::gtk {

// Main thread, after GTK is initialised. On X11, `beforeEnd` runs first
// when the connection to the display is lost, then GDK ends the process as
// it would have. Elsewhere (Wayland) GDK offers no such moment.
void watchDisplayLoss(AbruptEndHook beforeEnd);

}  // namespace shell::gtk
