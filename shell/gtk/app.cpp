#include "shell/app.hpp"

#include <errno.h>
#include <gtk/gtk.h>

#include "shell/core/shutdown.hpp"
#include "shell/gtk/shell_window.hpp"

namespace shell {

common::Result<void> run(WindowSettings settings) {
  // No command line is read, so GTK sees none; the process name stands in for
  // the program name that GTK would otherwise take from it.
  if (g_get_prgname() == nullptr)
    g_set_prgname(program_invocation_short_name);
  if (!gtk_init_check(nullptr, nullptr))
    return common::fail("cannot open the display");
  const AbruptEndHook beforeAbruptEnd = settings.beforeAbruptEnd;
  auto window = gtk::ShellWindow::open(std::move(settings));
  if (!window)
    return common::fail(window.error());
  (*window)->run();
  endIfAbandoned((*window)->shutDown(), beforeAbruptEnd);
  return {};
}

}  // namespace shell
