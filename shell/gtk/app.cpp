#include "shell/app.hpp"

#include <errno.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "shell/gtk/shell_window.hpp"

namespace shell {

common::Result<void> run(WindowSettings settings) {
  // No command line is read, so GTK sees none; the process name stands in for
  // the program name that GTK would otherwise take from it.
  if (g_get_prgname() == nullptr)
    g_set_prgname(program_invocation_short_name);
  if (!gtk_init_check(nullptr, nullptr))
    return common::fail("cannot open the display");
  auto window = gtk::ShellWindow::open(std::move(settings));
  if (!window)
    return common::fail(window.error());
  (*window)->run();
  if ((*window)->shutDown() > 0) {
    // A call still running after the grace period (blocked in the kernel,
    // on a FIFO picked as the key for one) still uses the services that
    // returning would free under it. Nothing is kept between runs, so
    // ending here loses nothing; a decryption writes its file only once
    // whole, so none is left half written.
    std::fflush(nullptr);
    _exit(0);
  }
  return {};
}

}  // namespace shell
