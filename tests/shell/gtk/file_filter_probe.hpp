// Asks a chooser's filter what a user would see: whether a file of this
// name is listed.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/glib/gobject_ptr.hpp"

namespace guitest {

// The chooser hands a filter the file's path and the name it shows, which
// for a name that is not UTF-8 is marked as such (GIO's display name).
inline bool filterAccepts(GtkFileFilter* filter, const std::string& name) {
  const std::string path = "/files/" + name;
  const shell::glib::GCharPtr valid(g_utf8_make_valid(name.c_str(), -1));
  const bool isUtf8 = g_utf8_validate(name.c_str(), -1, nullptr);
  const shell::glib::GCharPtr shown(
      isUtf8 ? g_strdup(name.c_str()) : g_strconcat(valid.get(), " (invalid encoding)", nullptr));
  GtkFileFilterInfo info{};
  info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.filename = path.c_str();
  info.display_name = shown.get();
  return gtk_file_filter_filter(filter, &info);
}

}  // namespace guitest
