/*
 * Pairs each script's path with its text, runtime before bindings, and hands both with the page to
 * AssetServer::create, whose result returns unchanged.
 */
#include "shell/assets/page_server.hpp"

#include "shell/core/page_scripts.hpp"

namespace shell {

common::Result<AssetServer> pageServer(const AssetTree& page, const std::vector<std::string>& names,
                                       std::string_view secret) {
  return AssetServer::create(page,
                             {{std::string(kRuntimeScriptPath), runtimeScript()},
                              {std::string(kBindingsScriptPath), bindingsScript(names, secret)}});
}

}  // namespace shell
