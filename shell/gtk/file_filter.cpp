/*
 * Turns one filter entry of a file dialog into a GTK filter, adding each of its patterns in a form
 * that ignores case.
 */
#include "shell/gtk/file_filter.hpp"

#include "shell/core/file_patterns.hpp"
#include "shell/glib/any_case_pattern.hpp"

namespace shell::gtk {

glib::GObjectPtr<GtkFileFilter> newFileFilter(const FileFilter& entry) {
  const auto patterns = splitPatterns(entry.pattern);
  if (patterns.empty())
    return nullptr;
  // A new filter's reference is floating; sinking it gives this handle one to own.
  glib::GObjectPtr<GtkFileFilter> filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
  gtk_file_filter_set_name(filter.get(), entry.displayName.c_str());
  for (const auto& pattern : patterns)
    gtk_file_filter_add_pattern(filter.get(), glib::anyCasePattern(pattern).c_str());
  return filter;
}

}  // namespace shell::gtk
