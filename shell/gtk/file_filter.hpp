#pragma once

#include <gtk/gtk.h>

#include "shell/core/context.hpp"
#include "shell/glib/gobject_ptr.hpp"

namespace shell::gtk {

// The chooser's filter for one entry, or null when its text holds no
// pattern. Extensions match whatever their case.
glib::GObjectPtr<GtkFileFilter> newFileFilter(const FileFilter& entry);

}  // namespace shell::gtk
