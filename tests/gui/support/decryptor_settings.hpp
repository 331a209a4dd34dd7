// Window settings as the entry fills them, for a Decryptor the test owns,
// with a page and a dialog facility of the test's choosing.
#pragma once

#include <memory>

#include "backend/decryptor/bound_methods.hpp"
#include "shell/app.hpp"
#include "tests/gui/support/test_page.hpp"

namespace guitest {

inline constexpr const char* kTestTitle = "Tessmark Velmora";

// `dialogs` null: the shell's own GTK dialogs.
inline shell::WindowSettings decryptorSettings(backend::Decryptor& decryptor,
                                               std::shared_ptr<shell::DialogFacility> dialogs,
                                               const shell::AssetTree& page = testPage()) {
  shell::WindowSettings settings;
  settings.title = kTestTitle;
  settings.width = 1024;
  settings.height = 786;
  settings.assets = &page;
  settings.onStartup = [app = &decryptor](std::shared_ptr<const shell::Context> ctx) {
    app->OnStartup(std::move(ctx));
  };
  settings.bridge.bindService("backend", "Decryptor", decryptor);
  settings.dialogs = std::move(dialogs);
  return settings;
}

}  // namespace guitest
