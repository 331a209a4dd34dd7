// The window under a dark GTK theme: the page is painted white on its own
// (the window's CSS for the view's box), and the menu bar keeps the theme.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/shell/gtk/driver_platform.hpp"
#include "tests/support/keys.hpp"

namespace {

// The pixel at (x, y) of a PNG as {r, g, b}.
std::vector<int> pixelAt(GdkPixbuf* picture, int x, int y) {
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  const guchar* at =
      pixels + y * gdk_pixbuf_get_rowstride(picture) + x * gdk_pixbuf_get_n_channels(picture);
  return {at[0], at[1], at[2]};
}

GtkWidget* menuBarOf(GtkWindow* window) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  GtkWidget* first = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  return first;
}

TEST(DarkThemeTest, OnlyThePageIsWhiteAndTheMenuBarKeepsTheThemesGround) {
  guitest::initDisplay();
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita",
               "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto decryptor = core::NewDecryptor();
  guitest::ShellDriver driver{
      guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>())};
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/window.png";
  ASSERT_TRUE(driver.screenshot(path));
  GError* error = nullptr;
  const shell::glib::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.c_str(), &error));
  ASSERT_NE(picture, nullptr) << error->message;

  GtkWidget* bar = menuBarOf(driver.platform().window());
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  GtkAllocation area{};
  gtk_widget_get_allocation(bar, &area);
  // Right of the last menu, where only the ground shows: Adwaita's dark
  // grey, not the page's white.
  const auto ground = pixelAt(picture.get(), area.x + area.width - 4, area.y + area.height / 2);
  EXPECT_LT(ground[0] + ground[1] + ground[2], 3 * 128)
      << "menu bar ground " << ground[0] << "," << ground[1] << "," << ground[2];
  const auto page = pixelAt(picture.get(), gdk_pixbuf_get_width(picture.get()) - 4,
                            gdk_pixbuf_get_height(picture.get()) - 4);
  EXPECT_EQ(page, (std::vector<int>{255, 255, 255}));
}

}  // namespace
