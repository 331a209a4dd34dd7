// The program's own window settings, for a Decryptor the test owns, with a
// page and a dialog facility of the test's choosing.
#pragma once

#include <memory>

#include "app/window_settings.hpp"
#include "decryptor/decryptor.hpp"
#include "shell/app.hpp"
#include "tests/gui/support/test_page.hpp"

namespace guitest {

inline constexpr const char* kTestTitle = "Tessmark Velmora";

// `dialogs` null: the platform's own dialogs.
inline shell::WindowSettings decryptorSettings(core::Decryptor& decryptor,
                                               std::shared_ptr<shell::DialogFacility> dialogs,
                                               const shell::AssetTree& page = testPage()) {
  shell::WindowSettings settings = app::windowSettings(decryptor, page);
  settings.dialogs = std::move(dialogs);
  return settings;
}

}  // namespace guitest
