// The shell's file dialogs on GTK 3: GtkFileChooserDialogs among the
// top-level windows.
#include "tests/gui/support/file_dialogs.hpp"

#include <gtk/gtk.h>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/shell/gtk/driver_platform.hpp"
#include "tests/shell/gtk/file_filter_probe.hpp"

namespace guitest {
namespace {

GtkFileChooserDialog* dialogOf(void* native) {
  return GTK_FILE_CHOOSER_DIALOG(native);
}

GtkFileChooser* chooserOf(void* native) {
  return GTK_FILE_CHOOSER(native);
}

// The list's nodes are freed here, but the filters still belong to the chooser: these pointers
// hold no reference and last only as long as the chooser keeps its filters.
std::vector<GtkFileFilter*> filtersOf(void* native) {
  std::vector<GtkFileFilter*> found;
  GSList* filters = gtk_file_chooser_list_filters(chooserOf(native));
  for (GSList* node = filters; node != nullptr; node = node->next)
    found.push_back(GTK_FILE_FILTER(node->data));
  g_slist_free(filters);
  return found;
}

// The chooser's own file list, by the name its template gives it.
GtkTreeView* findFileList(GtkWidget* widget) {
  // The name is asked of tree views only, so some other widget with the same name cannot be
  // mistaken for the file list.
  const char* name =
      GTK_IS_TREE_VIEW(widget) ? gtk_buildable_get_name(GTK_BUILDABLE(widget)) : nullptr;
  if (name != nullptr && std::string_view(name) == "browse_files_tree_view")
    return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget))
    return nullptr;
  // The search goes depth first and ends at the first match. A tree view with another name is
  // itself a container, so its children are searched like any other's.
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
    found = findFileList(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

}  // namespace

std::vector<FileDialog> openFileDialogs() {
  std::vector<FileDialog> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node != nullptr; node = node->next) {
    // A chooser that exists but is not visible, such as one not shown yet or already hidden, is
    // left out. The list from GTK adds no reference to the windows in it.
    if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
      found.emplace_back(node->data);
  }
  g_list_free(toplevels);
  return found;
}

std::string FileDialog::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(dialogOf(native_)));
  return title != nullptr ? title : "";
}

bool FileDialog::modal() const {
  return gtk_window_get_modal(GTK_WINDOW(dialogOf(native_)));
}

// Compares window pointers, so a dialog with another parent, or with none while the driver's
// window is open, gives false.
bool FileDialog::transientFor(const ShellDriver& driver) const {
  return gtk_window_get_transient_for(GTK_WINDOW(dialogOf(native_))) == driver.platform().window();
}

DialogAction FileDialog::action() const {
  switch (gtk_file_chooser_get_action(chooserOf(native_))) {
    case GTK_FILE_CHOOSER_ACTION_OPEN:
      return DialogAction::OpenFile;
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      return DialogAction::SelectFolder;
    // GTK's save and create-folder choosers end up here.
    default:
      return DialogAction::Other;
  }
}

bool FileDialog::selectsMultiple() const {
  return gtk_file_chooser_get_select_multiple(chooserOf(native_));
}

bool FileDialog::showsHidden() const {
  return gtk_file_chooser_get_show_hidden(chooserOf(native_));
}

bool FileDialog::localOnly() const {
  return gtk_file_chooser_get_local_only(chooserOf(native_));
}

std::vector<std::string> FileDialog::filterNames() const {
  std::vector<std::string> names;
  for (GtkFileFilter* filter : filtersOf(native_)) {
    const char* name = gtk_file_filter_get_name(filter);
    names.push_back(name != nullptr ? name : "");
  }
  return names;
}

// An index past the last filter gives false, the same answer as a filter that turns the name down:
// with one filter, index 1 is false for whatever name.
bool FileDialog::filterAccepts(std::size_t filter, const std::string& name) const {
  const auto filters = filtersOf(native_);
  // The namespace is spelled out because inside the class the plain name finds this member, not
  // the free function in the probe.
  return filter < filters.size() && guitest::filterAccepts(filters[filter], name);
}

// GTK returns a newly allocated string, which the smart pointer frees after the copy. Nullopt
// means the chooser has no folder to name.
std::optional<std::string> FileDialog::currentFolder() const {
  const shell::glib::GCharPtr folder(gtk_file_chooser_get_current_folder(chooserOf(native_)));
  if (!folder)
    return std::nullopt;
  return std::string(folder.get());
}

// GTK loads the folder asynchronously, so wait on currentFolder() or lists() before relying on the
// change.
void FileDialog::setCurrentFolder(const std::string& path) {
  gtk_file_chooser_set_current_folder(chooserOf(native_), path.c_str());
}

// A row of the chooser's own model names its file in the one column that
// holds files.
bool FileDialog::lists(const std::string& path) const {
  GtkTreeView* files = findFileList(GTK_WIDGET(dialogOf(native_)));
  GtkTreeModel* model = files ? gtk_tree_view_get_model(files) : nullptr;
  if (model == nullptr)
    return false;
  // The column is found by its type, since the model's layout is GTK's own. If no column holds
  // files, the counter ends equal to the number of columns.
  int column = 0;
  const int columns = gtk_tree_model_get_n_columns(model);
  while (column < columns && gtk_tree_model_get_column_type(model, column) != G_TYPE_FILE)
    ++column;
  if (column == columns)
    return false;
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    GFile* file = nullptr;
    // For an object column GTK hands out a new reference, which `owned` drops at the end of each
    // turn. The -1 ends the column list.
    gtk_tree_model_get(model, &row, column, &file, -1);
    const shell::glib::GObjectPtr<GFile> owned(file);
    // A row may hold no file, and a file may have no local path; either leaves this null and the
    // row is passed over.
    const shell::glib::GCharPtr listed(file ? g_file_get_path(file) : nullptr);
    if (listed && path == listed.get())
      return true;
  }
  return false;
}

// Selecting may first have to load the file's folder, so the dialog is accepted only once the
// chooser reports this very path. The comparison is exact: "/tmp/out/" would not match a reported
// "/tmp/out". On false the dialog has not been answered and stays open.
bool FileDialog::choose(const std::string& path) {
  auto* chooser = chooserOf(native_);
  gtk_file_chooser_select_filename(chooser, path.c_str());
  if (!pumpUntil([&] {
        const shell::glib::GCharPtr chosen(gtk_file_chooser_get_filename(chooser));
        return chosen && path == chosen.get();
      }))
    return false;
  accept();
  return true;
}

// The response handlers run before this returns, so the dialog may already be gone by then.
void FileDialog::accept() {
  gtk_dialog_response(GTK_DIALOG(dialogOf(native_)), GTK_RESPONSE_ACCEPT);
}

void FileDialog::cancel() {
  gtk_dialog_response(GTK_DIALOG(dialogOf(native_)), GTK_RESPONSE_CANCEL);
}

}  // namespace guitest
