// The window as the program shows it: its title and size, the page, and the
// Decryptor behind it. The program, the window tests and the start-up
// benchmark all build their window from here.
#pragma once

#include "decryptor/bound_methods.hpp"
#include "shell/app.hpp"
#include "shell/assets/asset_tree.hpp"

namespace app {

// `decryptor` is bound as the page's service and gets the startup hook;
// the platform's own file dialogs are used. `decryptor` and `page` must
// outlive the window.
shell::WindowSettings windowSettings(core::Decryptor& decryptor, const shell::AssetTree& page);

}  // namespace app
