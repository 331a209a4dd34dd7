#include "app/window_settings.hpp"

#include <memory>
#include <utility>

#include "backend/core/pending_file.hpp"

namespace app {

shell::WindowSettings windowSettings(backend::Decryptor& decryptor, const shell::AssetTree& page) {
  shell::WindowSettings settings;
  settings.title = "Tessmark Velmora";
  settings.iconName = VELMORA_APP_ID;
  settings.width = 1024;
  settings.height = 786;
  settings.frameless = false;
  settings.resizable = true;
  settings.contextMenu = true;
  settings.assets = &page;
  settings.onStartup = [app = &decryptor](std::shared_ptr<const shell::Context> ctx) {
    app->OnStartup(std::move(ctx));
  };
  settings.bridge.bindService("backend", "Decryptor", decryptor);
  // A decryption cut short leaves no named temporary file behind (file
  // systems without unnamed files), however the window ends.
  settings.beforeAbruptEnd = &backend::abandonPendingFiles;
  return settings;
}

}  // namespace app
