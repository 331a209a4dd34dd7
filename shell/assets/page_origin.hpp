// The page origin velmora://app: the only place the view may show, and the
// requests for it as the asset server takes them.
#pragma once

#include <string_view>

#include "shell/assets/asset_server.hpp"

namespace shell {

// "velmora://app/": the document the view loads first.
const char* pageOrigin();

// True for URIs of the page origin, velmora://app and anything below it.
bool isPageUri(const char* uri);

// "velmora://app/a/b?x" as host "app" and path "/a/b?x"; a missing path is "/".
AssetRequest describeRequest(std::string_view method, std::string_view uri, std::string_view range);

}  // namespace shell
