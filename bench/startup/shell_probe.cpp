// The application with the window settings main.cpp runs with (the real
// page, the Decryptor bound, its startup hook), plus the first-load marker. Quits on SIGTERM.
#include "app/window_settings.hpp"
#include "bench/startup/marked_shell.hpp"
#include "decryptor/decryptor.hpp"
#include "shell/assets/asset_tree.hpp"

int main() {
  auto decryptor = core::NewDecryptor();
  return bench::runMarkingFirstLoad(app::windowSettings(*decryptor, shell::embeddedAssets()));
}
