#include "shell/gtk/screen_place.hpp"

namespace shell::gtk {

WindowPlace workAreaOf(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* shown = gtk_widget_get_window(window);
  GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown)
                                         : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr)
    gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

namespace {

void resizeTo(GtkWidget* dialog, gpointer size) {
  const auto* place = static_cast<const WindowSize*>(size);
  gtk_window_resize(GTK_WINDOW(dialog), place->width, place->height);
}

}  // namespace

void placeOnOwner(GtkWindow* dialog, GtkWindow* owner) {
  // A dialog asks for its size as it is realized (GTK 3's file chooser from
  // its font, 1096 x 822 at the default one, whatever the screen), and GTK
  // would centre that on the owner, off a small screen. Realized first,
  // it is placed by the shell's rule before it is shown.
  gtk_widget_realize(GTK_WIDGET(dialog));
  WindowSize wanted;
  gtk_window_get_size(dialog, &wanted.width, &wanted.height);
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(owner)))
    gdk_window_get_frame_extents(shown, &frame);
  const WindowPlace place = placeDialog(workAreaOf(GTK_WIDGET(owner)),
                                        {frame.x, frame.y, frame.width, frame.height}, wanted);
  gtk_window_set_position(dialog, GTK_WIN_POS_NONE);
  gtk_window_move(dialog, place.x, place.y);
  gtk_window_resize(dialog, place.width, place.height);
  // Workaround: GTK 3.24's file chooser dialog sets its size from its font
  // once more as it is mapped, over the one given here; given again after
  // that, it holds. Goes with GTK 3.
  g_signal_connect_data(
      dialog, "map", G_CALLBACK(resizeTo), new WindowSize{place.width, place.height},
      [](gpointer size, GClosure*) { delete static_cast<WindowSize*>(size); }, GConnectFlags{});
}

}  // namespace shell::gtk
