// The floor: a bare WebKitGTK window loading an empty page from a custom
// scheme, nothing else. Quits on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "bench/startup/gtk/first_load.hpp"

namespace {

constexpr char kEmptyPage[] =
    "<!doctype html><html><head><title></title></head><body></body></html>";

void answer(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kEmptyPage, sizeof kEmptyPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kEmptyPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 786);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "floor", answer, nullptr,
                                         nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  bench::markFirstLoad(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/");
  gtk_widget_show_all(window);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) {
        gtk_main_quit();
        return gboolean(G_SOURCE_REMOVE);
      },
      nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
