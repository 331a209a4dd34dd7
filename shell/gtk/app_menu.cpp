/*
 * Builds a menu bar whose items act on the window, the web view and the quit callback held in
 * MenuTargets. Each item stores a plain function and the address of the caller's targets, and
 * reads them only when activated. Installed shortcuts go into the caller's accelerator group, so
 * they work only in windows that group is attached to.
 */
#include "shell/gtk/app_menu.hpp"

#include <errno.h>

#include <string>
#include <utility>

namespace shell::gtk {
namespace {

using Action = void (*)(const MenuTargets&);

// A key of 0 means the item has no shortcut, which is what the default argument of item() gives.
struct Key {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  // Installed keys act even while the page has the focus. Editing keys are
  // only shown: the view already handles them itself, and installing them
  // would take them away from the page's own fields.
  bool installed = false;
};

constexpr GdkModifierType kCtrl = GDK_CONTROL_MASK;
// Combining the flags yields an int, which C++ does not turn back into the enum by itself, hence
// the cast.
constexpr GdkModifierType kShiftCtrl = GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK);
constexpr GdkModifierType kShiftCtrlAlt =
    GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK);

struct MenuBuilder {
  const MenuTargets& targets;
  GtkAccelGroup* accelerators;

  // Returns the submenu rather than the bar's own item, because the submenu is what later items
  // are appended to. New widgets start with a floating reference that their parent takes over, so
  // nothing is released here.
  GtkWidget* add(GtkWidget* bar, const std::string& title) const {
    GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  }

  void item(GtkWidget* menu, const std::string& label, Action action, Key key = {}) const {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    if (key.key != 0 && key.installed) {
      // The key emits the same "activate" signal as a click, so both reach the one handler
      // connected below.
      gtk_widget_add_accelerator(item, "activate", accelerators, key.key, key.modifiers,
                                 GTK_ACCEL_VISIBLE);
    } else if (key.key != 0) {
      // This only draws the key beside the label, and pressing it still goes to the focused
      // widget. The cast holds because an item made with a label has a GtkAccelLabel as its child.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key.key,
                                key.modifiers);
    }
    using Binding = std::pair<Action, const MenuTargets*>;
    // A signal handler gets a single data pointer, so the function and the targets' address travel
    // in a heap pair. GLib deletes the pair with the closure, when the item goes away.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          const auto* binding = static_cast<const Binding*>(data);
          binding->first(*binding->second);
        }),
        new Binding(action, &targets),
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }

  static void separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  }
};

// The name the system reports for the running application, else the
// process's own name.
std::string applicationName() {
  // GLib falls back to the program name itself, so null comes back only when neither name was set.
  if (const char* name = g_get_application_name())
    return name;
  return program_invocation_short_name;
}

// Asks GDK at each call instead of keeping a flag, so the toggles stay right when the window
// manager changed the state. A window not yet realized has no GdkWindow and counts as not having
// the state.
bool windowHas(const MenuTargets& targets, GdkWindowState state) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(targets.window));
  return window != nullptr && (gdk_window_get_state(window) & state) != 0;
}

void addApplicationMenu(const MenuBuilder& menus, GtkWidget* bar) {
  const std::string name = applicationName();
  GtkWidget* menu = menus.add(bar, name);
  menus.item(menu, "Quit " + name, [](const MenuTargets& t) { t.quit(); },
             {GDK_KEY_q, kCtrl, true});
}

// No entry here sets the third Key field, so Ctrl+Z and the rest are shown but not installed.
void addEditMenu(const MenuBuilder& menus, GtkWidget* bar) {
  GtkWidget* menu = menus.add(bar, "Edit");
  menus.item(menu, "Undo",
             [](const MenuTargets& t) { webkit_web_view_execute_editing_command(t.view, "Undo"); },
             {GDK_KEY_z, kCtrl});
  menus.item(menu, "Redo",
             [](const MenuTargets& t) { webkit_web_view_execute_editing_command(t.view, "Redo"); },
             {GDK_KEY_z, kShiftCtrl});
  MenuBuilder::separator(menu);
  menus.item(menu, "Cut",
             [](const MenuTargets& t) {
               webkit_web_view_execute_editing_command(t.view, WEBKIT_EDITING_COMMAND_CUT);
             },
             {GDK_KEY_x, kCtrl});
  menus.item(menu, "Copy",
             [](const MenuTargets& t) {
               webkit_web_view_execute_editing_command(t.view, WEBKIT_EDITING_COMMAND_COPY);
             },
             {GDK_KEY_c, kCtrl});
  menus.item(menu, "Paste",
             [](const MenuTargets& t) {
               webkit_web_view_execute_editing_command(t.view, WEBKIT_EDITING_COMMAND_PASTE);
             },
             {GDK_KEY_v, kCtrl});
  menus.item(menu, "Paste and Match Style",
             [](const MenuTargets& t) {
               webkit_web_view_execute_editing_command(t.view,
                                                       WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
             },
             {GDK_KEY_v, kShiftCtrlAlt});
  menus.item(
      menu, "Delete",
      [](const MenuTargets& t) { webkit_web_view_execute_editing_command(t.view, "Delete"); },
      {GDK_KEY_BackSpace, GdkModifierType(0)});
  menus.item(menu, "Select All",
             [](const MenuTargets& t) {
               webkit_web_view_execute_editing_command(t.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
             },
             {GDK_KEY_a, kCtrl});
}

void addWindowMenu(const MenuBuilder& menus, GtkWidget* bar) {
  GtkWidget* menu = menus.add(bar, "Window");
  menus.item(menu, "Minimize", [](const MenuTargets& t) { gtk_window_iconify(t.window); },
             {GDK_KEY_m, kCtrl, true});
  // A toggle: a maximized window is restored, any other is maximized.
  menus.item(menu, "Zoom", [](const MenuTargets& t) {
    if (windowHas(t, GDK_WINDOW_STATE_MAXIMIZED)) {
      gtk_window_unmaximize(t.window);
    } else {
      gtk_window_maximize(t.window);
    }
  });
  MenuBuilder::separator(menu);
  // F11 is where Linux desktops put full screen.
  menus.item(menu, "Full Screen",
             [](const MenuTargets& t) {
               if (windowHas(t, GDK_WINDOW_STATE_FULLSCREEN)) {
                 gtk_window_unfullscreen(t.window);
               } else {
                 gtk_window_fullscreen(t.window);
               }
             },
             {GDK_KEY_F11, GdkModifierType(0), true});
}

}  // namespace

// The builder ends with this call, but the items point at the caller's targets, not at the
// builder. The bar is returned floating, so the container it is added to becomes its owner.
GtkWidget* buildMenuBar(const MenuTargets& targets, GtkAccelGroup* accelerators) {
  const MenuBuilder menus{targets, accelerators};
  GtkWidget* bar = gtk_menu_bar_new();
  addApplicationMenu(menus, bar);
  addEditMenu(menus, bar);
  addWindowMenu(menus, bar);
  return bar;
}

}  // namespace shell::gtk
