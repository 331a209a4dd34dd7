/*
 * Reads the window's pixels back at their current size and saves them as PNG, with each step that
 * can go wrong returned as an error.
 */
#include "tests/shell/gtk/screenshot.hpp"

#include "shell/glib/gobject_ptr.hpp"

namespace guitest {

common::Result<void> saveWindowPng(GtkWindow* window, const std::string& path) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // The surface exists from realization on, before the window is on screen, so being mapped is
  // checked too.
  if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
    return common::fail("screenshot: the window is not shown");
  }
  const shell::glib::GObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_get_from_window(
      surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
  if (!pixels)
    return common::fail("screenshot: the window could not be read");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixels.get(), path.c_str(), "png", &error, nullptr)) {
    // Takes over the error, which is freed after its message is copied.
    const shell::glib::GErrorPtr owned(error);
    return common::fail("screenshot: " + std::string(owned->message));
  }
  return {};
}

}  // namespace guitest
