// The window shell as the entry sees it: describe the window, hand over the
// page, the startup hook and the bound services, and run until quit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "shell/assets/asset_tree.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/context.hpp"
#include "shell/core/shutdown.hpp"

namespace shell {

struct WindowSettings {
  std::string title;
  // The window's icon as PNG, carried by the program itself: an icon theme
  // has it only once installed, and draws its SVG only where an SVG
  // loader is installed too. Empty: the toolkit's default.
  common::ByteView iconPng;
  // The web view's size; on Linux the menu bar sits above it in the window.
  // On a screen too small for it the window is fitted into the work area.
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
  // Run before the process ends without unwinding (a second signal, calls
  // abandoned after the grace, the display gone), from whichever thread
  // ends it.
  AbruptEndHook beforeAbruptEnd = nullptr;
};

// Runs on the main thread and returns once the application has quit.
common::Result<void> run(WindowSettings settings);

}  // namespace shell
