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

// "velmora://app/": the document the view loads first.
const char* pageOrigin();

// True for URIs of the page origin, velmora://app and anything below it.
bool isPageUri(const char* uri);

}  // namespace shell::gtk
