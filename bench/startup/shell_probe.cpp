// The application with the window settings main.cpp runs with (the real
// page, the Decryptor bound, its startup hook), plus the first-load marker. Quits on SIGTERM.
#include <gtk/gtk.h>

#include "app/window_settings.hpp"
#include "backend/decryptor/decryptor.hpp"
#include "bench/startup/load_marker.hpp"
#include "shell/assets/asset_tree.hpp"
#include "shell/gtk/shell_window.hpp"

int main() {
  auto decryptor = backend::NewDecryptor();
  auto settings = app::windowSettings(*decryptor, shell::embeddedAssets());

  if (g_get_prgname() == nullptr)
    g_set_prgname("tessmark-velmora");
  if (!gtk_init_check(nullptr, nullptr))
    return 2;
  auto window = shell::gtk::ShellWindow::open(std::move(settings));
  if (!window)
    return 2;
  bench::markFirstLoad((*window)->view());
  (*window)->run();
  return 0;
}
