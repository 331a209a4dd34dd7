// The web view, locked to the page origin: no navigation elsewhere, no new
// windows, no file drops, no developer tools.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

struct WebViewOptions {
  bool contextMenu = true;  // the view's own menu, without an inspector entry
};

// A floating widget: the container it is added to owns it.
WebKitWebView* createWebView(WebKitWebContext* context, WebKitUserContentManager* content,
                             const WebViewOptions& options);

}  // namespace shell::gtk
