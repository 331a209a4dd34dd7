// Windows placed on the screen by the shell's rule (shell/core/window_place):
// the work area of a monitor as GDK reports it, and dialogs fitted into it,
// centred on the window they belong to.
#pragma once

#include <gtk/gtk.h>

#include "shell/core/window_place.hpp"

namespace shell::gtk {

// The work area of the monitor `window` is on, once it has been shown; of
// the primary monitor (else the first) before. Empty when none is known.
WindowPlace workAreaOf(GtkWidget* window);

// Main thread, before `dialog` is shown: it opens at the size it asks for
// as far as the work area allows, centred on `owner`.
void placeOnOwner(GtkWindow* dialog, GtkWindow* owner);

}  // namespace shell::gtk
