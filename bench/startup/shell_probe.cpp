// The application as main.cpp builds it (the real page, the Decryptor bound,
// its startup hook), plus the first-load marker. Quits on SIGTERM.
#include <gtk/gtk.h>

#include "backend/decryptor/bound_methods.hpp"
#include "bench/startup/load_marker.hpp"
#include "shell/assets/asset_tree.hpp"
#include "shell/gtk/shell_window.hpp"

int main() {
  auto decryptor = backend::NewDecryptor();
  shell::WindowSettings settings;
  settings.title = "Tessmark Velmora";
  settings.width = 1024;
  settings.height = 786;
  settings.assets = &shell::embeddedAssets();
  settings.onStartup = [app = decryptor.get()](std::shared_ptr<const shell::Context> ctx) {
    app->OnStartup(std::move(ctx));
  };
  settings.bridge.bindService("backend", "Decryptor", *decryptor);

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
