// The web view's context: ephemeral (the program keeps nothing between
// runs) and cut off from the network, as the page is served in process and
// has no use for it.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// A new context (full reference) whose views make no connection and look up
// no name, whatever their page asks for.
WebKitWebContext* newOfflineContext();

}  // namespace shell::gtk
