// The load marker on a WebKitGTK view: written at its first finished load.
#pragma once

#include <webkit2/webkit2.h>

#include "bench/startup/load_marker.hpp"

namespace bench {

inline void markFirstLoad(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     static bool marked = false;
                     if (event != WEBKIT_LOAD_FINISHED || marked)
                       return;
                     marked = true;
                     writeLoadedLine();
                   }),
                   nullptr);
}

}  // namespace bench
