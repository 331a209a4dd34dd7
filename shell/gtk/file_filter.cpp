#include "shell/gtk/file_filter.hpp"

#include "shell/core/file_patterns.hpp"
#include "shell/glib/any_case_pattern.hpp"

namespace shell::gtk {
namespace {

// The chooser matches a pattern against the name it shows, which for a name
// that is not in the file names' encoding carries " (invalid encoding)"
// after it: such a file would never be listed. The patterns are matched
// here against the file's own name instead, in the form GLib shows a file
// name (bytes of no character as replacement marks).
gboolean matchesRealName(const GtkFileFilterInfo* info, gpointer patterns) {
  if (info->filename == nullptr)
    return FALSE;
  glib::GCharPtr name(g_filename_display_basename(info->filename));
  GtkFileFilterInfo byName{};
  byName.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  byName.display_name = name.get();
  return gtk_file_filter_filter(static_cast<GtkFileFilter*>(patterns), &byName);
}

}  // namespace

glib::GObjectPtr<GtkFileFilter> newFileFilter(const FileFilter& entry) {
  const auto patterns = splitPatterns(entry.pattern);
  if (patterns.empty())
    return nullptr;
  auto* byName = GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new()));
  for (const auto& pattern : patterns)
    gtk_file_filter_add_pattern(byName, glib::anyCasePattern(pattern).c_str());
  glib::GObjectPtr<GtkFileFilter> filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
  gtk_file_filter_set_name(filter.get(), entry.displayName.c_str());
  gtk_file_filter_add_custom(filter.get(), GTK_FILE_FILTER_FILENAME, &matchesRealName, byName,
                             g_object_unref);
  return filter;
}

}  // namespace shell::gtk
