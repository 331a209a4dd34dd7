#include "shell/app.hpp"

#include <errno.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <utility>

#include "shell/core/log.hpp"
#include "shell/core/shutdown.hpp"
#include "shell/gtk/shell_window.hpp"

namespace shell {
namespace {

// Whether GDK_BACKEND, when set, lets GDK try the backend.
bool backendAllowed(std::string_view backend) {
  const char* allowed = g_getenv("GDK_BACKEND");
  if (allowed == nullptr)
    return true;
  const std::string_view list(allowed);
  return list.find(backend) != std::string_view::npos || list.find('*') != std::string_view::npos;
}

// Why no display opened, naming those GDK tried as the environment names
// them: Wayland's first, as GDK tries it first.
std::string noDisplayReason() {
  std::string tried;
  for (const auto& [backend, variable] :
       {std::pair{"wayland", "WAYLAND_DISPLAY"}, std::pair{"x11", "DISPLAY"}}) {
    const char* name = g_getenv(variable);
    if (name == nullptr || *name == '\0' || !backendAllowed(backend))
      continue;
    tried += (tried.empty() ? "'" : " or '") + std::string(name) + "'";
  }
  if (tried.empty())
    return "cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY is set";
  return "cannot open display " + tried;
}

}  // namespace

common::Result<void> run(WindowSettings settings) {
  // No command line is read, so GTK sees none; the process name stands in for
  // the program name that GTK would otherwise take from it.
  if (g_get_prgname() == nullptr)
    g_set_prgname(program_invocation_short_name);
  if (!gtk_init_check(nullptr, nullptr))
    refuseStart(g_get_prgname(), noDisplayReason());
  const AbruptEndHook beforeAbruptEnd = settings.beforeAbruptEnd;
  auto window = gtk::ShellWindow::open(std::move(settings));
  if (!window)
    return common::fail(window.error());
  (*window)->endProcessAtQuitDeadline();
  (*window)->run();
  endIfAbandoned((*window)->shutDown(), beforeAbruptEnd);
  return {};
}

}  // namespace shell
