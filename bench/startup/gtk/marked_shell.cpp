// The shell on GTK with the load marker on its view. Quits on SIGTERM.
#include <gtk/gtk.h>

#include <utility>

#include "bench/startup/gtk/first_load.hpp"
#include "bench/startup/marked_shell.hpp"
#include "shell/gtk/shell_window.hpp"

namespace bench {

int runMarkingFirstLoad(shell::WindowSettings settings) {
  if (g_get_prgname() == nullptr)
    g_set_prgname("tessmark-velmora");
  if (!gtk_init_check(nullptr, nullptr))
    return 2;
  auto window = shell::gtk::ShellWindow::open(std::move(settings));
  if (!window)
    return 2;
  markFirstLoad((*window)->view());
  (*window)->run();
  return 0;
}

}  // namespace bench
