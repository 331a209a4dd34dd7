#include "shell/gtk/web_view.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "shell/assets/page_origin.hpp"
#include "shell/glib/gobject_ptr.hpp"

namespace shell::gtk {
namespace {

// WebKit offers these switches only through a list searched by identifier. An identifier this
// WebKit does not have changes nothing and reports nothing. The features belong to the list, so it
// is released only after the loop.
void setFeature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
  webkit_feature_list_unref(features);
}

// The caller owns the returned reference.
WebKitSettings* lockedSettings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_user_agent_with_application_details(settings, "TessmarkVelmora", "0.1");
  setFeature(settings, "SafeBrowsing", false);
  // Holds back drawing while the page loads, so the white background shows instead of a half-built
  // page.
  setFeature(settings, "SuppressesIncrementalRendering", true);
  return settings;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (isPageUri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit that the decision has been made here; FALSE, below, leaves the other
      // kinds, such as responses, to its default handling.
      return TRUE;
    }
    // Refused whatever the address, even one of the page's own.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer showMenu) {
  // For this signal TRUE suppresses the menu, and FALSE shows it with the changes made below.
  if (GPOINTER_TO_INT(showMenu) == 0)
    return TRUE;
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* node = items; node != nullptr;) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    // Step on first: removing the item also frees its node in this list, which belongs to the
    // menu.
    node = node->next;
    if (webkit_context_menu_item_get_stock_action(item) ==
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, item);
    }
  }
  return FALSE;
}

// Workaround: WebKitGTK 2.50's accessible for the view itself (the socket
// its page's tree hangs from) reports itself neither enabled nor sensitive.
// The view holds the focus whenever the page has none of its own (as the
// window comes back from a dialog), and a screen reader then announces that
// nameless object as "grayed". It is as usable as the view; said so, it is
// passed over in silence. The class stays patched for the process. Goes
// with GTK 3.
void reportViewAsUsable(GtkWidget* view) {
  AtkObject* accessible = gtk_widget_get_accessible(view);
  if (accessible == nullptr)
    return;
  using RefStateSet = AtkStateSet* (*)(AtkObject*);
  static RefStateSet original = nullptr;
  auto* objectClass = ATK_OBJECT_GET_CLASS(accessible);
  if (original != nullptr || objectClass->ref_state_set == nullptr)
    return;
  original = objectClass->ref_state_set;
  objectClass->ref_state_set = [](AtkObject* object) {
    AtkStateSet* states = original(object);
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    return states;
  };
}

}  // namespace

WebKitWebView* createWebView(WebKitWebContext* context, WebKitUserContentManager* content,
                             const WebViewOptions& options) {
  const glib::GObjectPtr<WebKitSettings> settings(lockedSettings());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings",
                                            settings.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu),
                   GINT_TO_POINTER(options.contextMenu ? 1 : 0));
  // A file dropped on the view would otherwise navigate it to that file.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  reportViewAsUsable(GTK_WIDGET(view));
  GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, &white);
  return view;
}

}  // namespace shell::gtk
