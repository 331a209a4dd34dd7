#include "shell/gtk/shell_window.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "shell/assets/asset_server.hpp"
#include "shell/core/page_scripts.hpp"
#include "shell/gtk/app_menu.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/message_handler.hpp"
#include "shell/gtk/quit_request.hpp"
#include "shell/gtk/scheme_handler.hpp"
#include "shell/gtk/signal_watch.hpp"
#include "shell/gtk/task_pool.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

// Start-up cannot go on without the page: one time-stamped line, status 1.
[[noreturn]] void stopStartup(const std::string& reason) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

void paintWhite(GtkWidget* window) {
  const GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

int naturalHeight(GtkWidget* widget) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

}  // namespace

struct ShellWindow::Parts {
  std::shared_ptr<const Bridge> bridge;
  std::shared_ptr<const AssetServer> server;
  std::function<void(std::shared_ptr<const Context>)> onStartup;
  TaskPool tasks;
  std::unique_ptr<SchemeHandler> scheme;
  std::unique_ptr<MessageHandler> messages;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  ToplevelPtr window;
  WebKitWebView* view = nullptr;  // owned by the window
  std::shared_ptr<GtkDialogs> gtkDialogs;
  std::shared_ptr<DialogFacility> dialogs;
  std::unique_ptr<QuitRequest> quit;
  std::unique_ptr<SignalWatch> signals;
  MenuTargets menuTargets;
};

ShellWindow::ShellWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

common::Result<std::unique_ptr<ShellWindow>> ShellWindow::open(WindowSettings settings) {
  if (settings.assets == nullptr)
    return common::fail("no page assets given");
  auto parts = std::make_unique<Parts>();
  auto& p = *parts;
  p.onStartup = std::move(settings.onStartup);
  p.bridge = std::make_shared<const Bridge>(std::move(settings.bridge));

  auto secret = makeLaunchSecret();
  if (!secret)
    return common::fail(secret.error());
  auto server = AssetServer::create(
      *settings.assets,
      {{std::string(kRuntimeScriptPath), runtimeScript()},
       {std::string(kBindingsScriptPath), bindingsScript(p.bridge->names(), *secret)}});
  if (!server)
    stopStartup(server.error().message());
  p.server = std::make_shared<const AssetServer>(std::move(*server));
  p.scheme = std::make_unique<SchemeHandler>(p.server, p.tasks);
  p.messages = std::make_unique<MessageHandler>(p.bridge, std::move(*secret), p.tasks);

  // Ephemeral: the program keeps no state between runs.
  p.context.reset(webkit_web_context_new_ephemeral());
  p.scheme->registerOn(p.context.get());
  p.content.reset(webkit_user_content_manager_new());
  p.messages->registerOn(p.content.get());

  p.window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* window = GTK_WINDOW(p.window.get());
  p.gtkDialogs = std::make_shared<GtkDialogs>(window);
  p.dialogs = settings.dialogs ? settings.dialogs : p.gtkDialogs;
  p.quit = std::make_unique<QuitRequest>(window, [&p] {
    p.messages->refuseCalls();
    p.gtkDialogs->closeAll();
  });
  p.signals = std::make_unique<SignalWatch>([&p] { p.quit->request(); });

  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, !settings.frameless);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  paintWhite(p.window.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<QuitRequest*>(data)->request();
                     return gboolean(TRUE);  // the window never closes by itself
                   }),
                   p.quit.get());

  p.view = createWebView(p.context.get(), p.content.get(), {.contextMenu = settings.contextMenu});
  p.menuTargets = {window, p.view, [&p] { p.quit->request(); }};
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  GtkWidget* menuBar = buildMenuBar(p.menuTargets, accelerators);
  g_object_unref(accelerators);  // the window holds it

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(p.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);  // hidden widgets ask for no space
  // The size asked for is the page's; the menu bar comes on top of it.
  gtk_window_set_default_size(window, settings.width, settings.height + naturalHeight(menuBar));

  p.tasks.start([hook = p.onStartup, context = std::make_shared<const Context>(p.dialogs)] {
    if (hook)
      hook(context);
  });
  webkit_web_view_load_uri(p.view, pageOrigin());
  gtk_widget_show_all(p.window.get());
  gtk_widget_grab_focus(GTK_WIDGET(p.view));
  gtk_window_present(window);
  return std::unique_ptr<ShellWindow>(new ShellWindow(std::move(parts)));
}

ShellWindow::~ShellWindow() {
  auto& p = *parts_;
  p.quit->request();
  gtk_widget_hide(p.window.get());
  // Workers may still be waiting for the main thread (a dialog being shown,
  // an answer to post): keep serving it until every task is done.
  while (!p.tasks.idle()) {
    drainMainContext();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  p.tasks.joinAll();
  drainMainContext();
  p.signals.reset();
  p.quit.reset();
  p.window.reset();
  drainMainContext();
}

void ShellWindow::run() {
  parts_->quit->runLoop();
}
void ShellWindow::requestQuit() {
  parts_->quit->request();
}
bool ShellWindow::quitRequested() const {
  return parts_->quit->requested();
}
GtkWindow* ShellWindow::window() const {
  return GTK_WINDOW(parts_->window.get());
}
WebKitWebView* ShellWindow::view() const {
  return parts_->view;
}

}  // namespace shell::gtk
