// The driver's look at the menu bar: GtkMenuItems in the GtkMenuBar at the
// top of the window's box.
#include <gtk/gtk.h>

#include <algorithm>

#include "tests/gui/support/shell_driver.hpp"
#include "tests/shell/gtk/driver_platform.hpp"

namespace guitest {
namespace {

// Copies the pointers out so that the list can be freed at once; the widgets remain the
// container's and are not referenced here.
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* node = list; node != nullptr; node = node->next) {
    result.push_back(GTK_WIDGET(node->data));
  }
  g_list_free(list);
  return result;
}

// The text is the label as it was set, so a mnemonic's underscore counts when labels are compared.
std::string labelOf(GtkWidget* item) {
  return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

// The items of the menu bar's menu labelled `menuLabel`, separators left out.
std::vector<GtkWidget*> itemsOf(GtkWindow* window, const std::string& menuLabel) {
  // Relies on the window's only child being the box and on the menu bar being packed first in it.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* bar = childrenOf(box).front();
  std::vector<GtkWidget*> items;
  for (GtkWidget* top : childrenOf(bar)) {
    if (labelOf(top) != menuLabel)
      continue;
    // A top-level item whose label matches must have a submenu.
    for (GtkWidget* item : childrenOf(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item))
        items.push_back(item);
    }
  }
  return items;
}

}  // namespace

// An unknown menu gives an empty list, as does one that holds nothing but separators.
std::vector<std::string> ShellDriver::menuItems(const std::string& menu) const {
  std::vector<std::string> labels;
  for (GtkWidget* item : itemsOf(platform_->window(), menu))
    labels.push_back(labelOf(item));
  return labels;
}

bool ShellDriver::activateMenuItem(const std::string& menu, const std::string& item) {
  const auto items = itemsOf(platform_->window(), menu);
  // The first item with this label wins if two share it.
  const auto found =
      std::ranges::find_if(items, [&](GtkWidget* each) { return labelOf(each) == item; });
  if (found == items.end())
    return false;
  // Emits the item's signal directly, without opening the menu; its handlers have run when this
  // returns.
  gtk_menu_item_activate(GTK_MENU_ITEM(*found));
  return true;
}

}  // namespace guitest
