// The window's icon from PNG bytes the program carries.
#pragma once

#include <gtk/gtk.h>

#include "common/bytes.hpp"

namespace shell::gtk {

// Gives `window` the image in `png` at the sizes panels, docks and window
// switchers ask for. Empty or unreadable bytes leave the toolkit's default.
void setWindowIcon(GtkWindow* window, common::ByteView png);

}  // namespace shell::gtk
