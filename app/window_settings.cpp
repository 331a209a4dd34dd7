#include "app/window_settings.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/pending_file.hpp"

namespace app {
namespace detail {
std::string_view windowIconPng();  // embedded at build time
}  // namespace detail

shell::WindowSettings windowSettings(core::Decryptor& decryptor, const shell::AssetTree& page) {
  shell::WindowSettings settings;
  settings.title = "Tessmark Velmora";
  const std::string_view icon = detail::windowIconPng();
  settings.iconPng = {reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()};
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
  settings.beforeAbruptEnd = &core::abandonPendingFiles;
  return settings;
}

}  // namespace app
