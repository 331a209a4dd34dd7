// The server for the page as the shell runs it: the page's own assets, and
// at the top of its document the shell's two scripts, the bridge runtime
// and the bindings for this launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "shell/assets/asset_server.hpp"
#include "shell/assets/asset_tree.hpp"

namespace shell {

// `names` are the bridge's dotted names, `secret` the launch's token the
// bindings carry. Fails as AssetServer::create does, when the page holds no
// index.html: start-up cannot go on then.
common::Result<AssetServer> pageServer(const AssetTree& page, const std::vector<std::string>& names,
                                       std::string_view secret);

}  // namespace shell
