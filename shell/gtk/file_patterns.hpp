#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/context.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

// A filter's pattern text as a list: split on ";", blanks around each piece
// trimmed, empty pieces and repeats dropped, first occurrence order kept.
std::vector<std::string> splitPatterns(std::string_view patterns);

// The pattern with each letter standing for all its cases ("*.pem" becomes
// "*.[pP][eE][mM]"): GTK 3's patterns match case-sensitively, and a file
// named KEY.PEM is as much a key file as key.pem.
std::string anyCasePattern(std::string_view pattern);

// The chooser's filter for one entry, or null when its text holds no
// pattern. Extensions match whatever their case.
GObjectPtr<GtkFileFilter> newFileFilter(const FileFilter& entry);

}  // namespace shell::gtk
