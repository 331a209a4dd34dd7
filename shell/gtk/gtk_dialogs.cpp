#include "shell/gtk/gtk_dialogs.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <string>
#include <utility>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/gtk/file_filter.hpp"
#include "shell/gtk/screen_place.hpp"

namespace shell::gtk {

struct GtkDialogs::Request {
  GtkFileChooserAction action;
  DialogOptions options;
  Answer<std::string> answer;
  bool finished = false;
};

namespace {

void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& entry : filters) {
    // The chooser takes a reference of its own.
    if (auto filter = newFileFilter(entry))
      gtk_file_chooser_add_filter(chooser, filter.get());
  }
}

// The app keeps nothing between runs, and a pick must not show up in other
// programs. GTK 3's file chooser, left to itself, adds every accepted file to
// the desktop's recent-files list, opens on that list, and writes its view
// settings (window size, sort order, sidebar width, ...) to the user's
// settings store on every close.
void keepNoRecord(GtkSettings* settings) {
  // With the setting off the chooser neither adds picks to the list nor
  // offers it. Workaround: GTK 3.24 still writes the list out after every
  // pick (gtk_recent_manager_add_item marks it changed either way), and with
  // the setting off that write empties it, other programs' entries too
  // (gtk_recent_manager_real_changed). That write, and the reload after
  // another program changed the file, are all the class handler of
  // "changed" does; a process that shows no recent list needs neither. The
  // class stays referenced for good, so the change does too. Goes with GTK 3.
  static const bool quietRecentList = [] {
    auto* recentClass =
        static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    recentClass->changed = [](GtkRecentManager*) {};
    return true;
  }();
  (void)quietRecentList;
  gboolean recentFiles = FALSE;
  g_object_get(settings, "gtk-recent-files-enabled", &recentFiles, nullptr);
  if (recentFiles)
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);

  // Workaround: the chooser has no switch for writing its settings. It looks
  // up its GSettings under this key of the screen's GtkSettings (GTK 3.24,
  // _gtk_file_chooser_get_settings_for_widget) and makes one over the user's
  // store only when the key is unset, so one over a store in memory takes
  // that one's place. Goes with GTK 3.
  static const GQuark key = g_quark_from_static_string("-gtk-file-chooser-settings");
  if (g_object_get_qdata(G_OBJECT(settings), key) != nullptr)
    return;
  GSettingsBackend* memory = g_memory_settings_backend_new();
  GSettings* chooserSettings = g_settings_new_with_backend("org.gtk.Settings.FileChooser", memory);
  g_object_unref(memory);
  // Without a recent list the chooser falls back to the current folder
  // anyway; saying so does not depend on that.
  g_settings_set_string(chooserSettings, "startup-mode", "cwd");
  g_settings_delay(chooserSettings);  // as the chooser's own is
  g_object_set_qdata_full(G_OBJECT(settings), key, chooserSettings, g_object_unref);
}

// Workaround: destroying the dialog tears its chooser down at once, yet a
// folder lookup still under way (a typed path, a click in the sidebar) holds
// the chooser until it answers, and a folder listing that ends meanwhile
// hands its rows to the file list already freed: a gtk_tree_view_set_model
// critical, then reads of freed memory (GTK 3.24, load_set_model). Taken out
// of the dialog first, the chooser is torn down only by its last unref,
// right before it is finalized, and that cancels the listing. The handlers
// the dialog put on it go first, as they would outlive the dialog. Goes with
// GTK 3.
void destroyDialog(GtkWidget* dialog) {
  GtkWidget* chooser = nullptr;
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(child->data))
      chooser = GTK_WIDGET(g_object_ref(child->data));
  }
  g_list_free(children);
  if (chooser != nullptr) {
    g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         dialog);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(chooser)), chooser);
  }
  gtk_widget_destroy(dialog);
  if (chooser != nullptr)
    g_object_unref(chooser);
}

}  // namespace

GtkDialogs::GtkDialogs(GtkWindow* parent) : parent_(parent) {
  keepNoRecord(gtk_widget_get_settings(GTK_WIDGET(parent_)));
}

void GtkDialogs::openFile(const DialogOptions& options, Answer<std::string> answer) {
  request(GTK_FILE_CHOOSER_ACTION_OPEN, options, std::move(answer));
}

void GtkDialogs::openDirectory(const DialogOptions& options, Answer<std::string> answer) {
  request(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options, std::move(answer));
}

void GtkDialogs::request(GtkFileChooserAction action, const DialogOptions& options,
                         Answer<std::string> answer) {
  auto request = std::make_shared<Request>(Request{action, options, std::move(answer), false});
  // The turns and the dialogs are the main thread's; a request waits there
  // for its turn, and its caller goes on at once.
  glib::invokeOnMain([self = shared_from_this(), request] {
    self->gate_.enter([self, request](bool open) {
      if (open)
        self->presentSoon(request);
      else
        GtkDialogs::answer(*request, {});
    });
  });
}

// From the loop, once the dialog before has gone: its "response" handler
// is where the next turn comes from.
void GtkDialogs::presentSoon(std::shared_ptr<Request> request) {
  struct Pending {
    std::shared_ptr<GtkDialogs> dialogs;
    std::shared_ptr<Request> request;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        pending->dialogs->present(pending->request);
        return G_SOURCE_REMOVE;
      },
      new Pending{shared_from_this(), std::move(request)},
      [](gpointer data) { delete static_cast<Pending*>(data); });
}

void GtkDialogs::present(std::shared_ptr<Request> request) {
  if (gate_.closed()) {
    finish(*request, {});
    return;
  }
  const auto& options = request->options;
  const bool folders = request->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), parent_, request->action, "_Cancel", GTK_RESPONSE_CANCEL,
      folders ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
  gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
  // Given no folder, GTK opens on its "Recent" view, and typing a path there
  // ("/" opens the location field) rebuilds the field while the next keys
  // are already on their way to it: they reach an unrealized widget (a
  // gtk_widget_event critical) and a completion with no folder to list
  // (gtk_tree_model_get_iter_first criticals). The current folder stands in.
  const glib::GCharPtr current(g_get_current_dir());
  gtk_file_chooser_set_current_folder(
      chooser, options.defaultDirectory.empty() ? current.get() : options.defaultDirectory.c_str());
  if (!folders)
    addFilters(chooser, options.filters);

  // What the "response" handler needs; freed with the dialog's signal closure.
  struct ResponseTarget {
    std::shared_ptr<GtkDialogs> dialogs;
    std::shared_ptr<Request> request;
  };
  auto* target = new ResponseTarget{shared_from_this(), request};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* answered = static_cast<ResponseTarget*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          glib::GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
          if (chosen)
            path = chosen.get();
        }
        answered->dialogs->finish(*answered->request, std::move(path));
      }),
      target, [](gpointer data, GClosure*) { delete static_cast<ResponseTarget*>(data); },
      GConnectFlags{});
  current_ = dialog;
  placeOnOwner(GTK_WINDOW(dialog), parent_);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::answer(Request& request, std::string path) {
  if (request.answer)
    std::exchange(request.answer, nullptr)(std::move(path));
}

void GtkDialogs::finish(Request& request, std::string path) {
  if (request.finished)
    return;
  request.finished = true;
  answer(request, std::move(path));
  if (current_ != nullptr) {
    GtkWidget* dialog = current_;
    current_ = nullptr;
    destroyDialog(dialog);
    // The focus goes back to the window, and in it to the web view, rather
    // than wherever the window manager puts it next.
    gtk_window_present(parent_);
  }
  gate_.leave();
}

void GtkDialogs::closeAll() {
  gate_.close();
  if (current_ != nullptr)
    gtk_dialog_response(GTK_DIALOG(current_), GTK_RESPONSE_CANCEL);
}

}  // namespace shell::gtk
