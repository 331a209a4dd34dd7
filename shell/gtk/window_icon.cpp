#include "shell/gtk/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/glib/gobject_ptr.hpp"

namespace shell::gtk {
namespace {

glib::GObjectPtr<GdkPixbuf> readPng(common::ByteView png) {
  const glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return glib::GObjectPtr<GdkPixbuf>();
  }
  return glib::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

void setWindowIcon(GtkWindow* window, common::ByteView png) {
  if (png.empty())
    return;
  const glib::GObjectPtr<GdkPixbuf> image = readPng(png);
  if (!image)
    return;
  // The window system picks the nearest size; scaled here once, as a
  // window manager scaling a large image down each time draws it worse.
  GList* sizes = nullptr;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    sizes =
        g_list_append(sizes, gdk_pixbuf_scale_simple(image.get(), side, side, GDK_INTERP_HYPER));
  }
  gtk_window_set_icon_list(window, sizes);  // takes references of its own
  g_list_free_full(sizes, g_object_unref);
}

}  // namespace shell::gtk
