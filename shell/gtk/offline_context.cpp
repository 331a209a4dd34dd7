#include "shell/gtk/offline_context.hpp"

namespace shell::gtk {
namespace {

// WebKit connects where no content policy reaches: a <link rel=preconnect>,
// and a clicked link's host, reached out to before the navigation is even
// put to the view's policy; each with a name lookup first, which can carry
// data out on its own. WebKitGTK 2.50 has no switch for "no network", and
// turning off the features known to do this would leave whatever a later
// version adds. So the cut is made where every connection passes: WebKit's
// network process alone makes the view's connections (loads, preconnects,
// WebSockets, beacons), and asks the session's proxy resolver for each
// before it looks anything up. The proxy given here is a URI that names no
// host: GIO finds no address in it, so each connection fails before a
// socket exists or a name is looked up. GLib logs a warning quoting it for
// each such attempt, which our own page never makes. (The web processes
// reach nothing themselves: WebRTC, which would, is off by default.) Goes
// when WebKit offers a way to run without the network.
constexpr const char* kNoProxyHost = "no-network:";

}  // namespace

WebKitWebContext* newOfflineContext() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNoProxyHost, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      proxy);
  webkit_network_proxy_settings_free(proxy);
  return context;
}

}  // namespace shell::gtk
