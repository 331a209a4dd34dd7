// Asks a chooser's filter what a user would see: whether a file of this
// name is listed.
#pragma once

#include <gtk/gtk.h>

namespace guitest {

inline bool filterAccepts(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

}  // namespace guitest
