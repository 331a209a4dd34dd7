// The window shell as the entry sees it: describe the window, hand over the
// page, the startup hook and the bound services, and run until quit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "shell/assets/asset_tree.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/context.hpp"

namespace shell {

struct WindowSettings {
  std::string title;
  // The web view's size; on Linux the menu bar sits above it in the window.
  int width = 1024;
  int height = 768;
  bool frameless = false;
  bool resizable = true;
  bool contextMenu = true;
  const AssetTree* assets = nullptr;
  std::function<void(std::shared_ptr<const Context>)> onStartup;
  Bridge bridge;
  // Null: the platform's own file dialogs. Tests put a scripted one here.
  std::shared_ptr<DialogFacility> dialogs;
};

// Runs on the main thread and returns once the application has quit.
common::Result<void> run(WindowSettings settings);

}  // namespace shell
