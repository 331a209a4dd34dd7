#include "shell/gtk/shell_window.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/unique_handle.hpp"
#include "shell/assets/asset_server.hpp"
#include "shell/assets/page_origin.hpp"
#include "shell/assets/page_server.hpp"
#include "shell/core/launch_secret.hpp"
#include "shell/core/log.hpp"
#include "shell/core/quit_deadline.hpp"
#include "shell/core/shutdown.hpp"
#include "shell/core/window_place.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/glib/signal_watch.hpp"
#include "shell/glib/task_serving.hpp"
#include "shell/gtk/app_menu.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/message_handler.hpp"
#include "shell/gtk/offline_context.hpp"
#include "shell/gtk/quit_request.hpp"
#include "shell/gtk/scheme_handler.hpp"
#include "shell/gtk/screen_place.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_icon.hpp"

namespace shell::gtk {
namespace {

using ToplevelPtr = common::UniqueHandle<GtkWidget, gtk_widget_destroy>;

// The page is drawn on white, and so is the area behind the view until the
// page's first frame. Only there: the menu bar keeps the theme's colours,
// which under a dark theme are light text on a dark ground.
void paintWhite(GtkWidget* pageArea) {
  const glib::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "box { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(pageArea),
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
  common::Result<void> prepareServices(WindowSettings& settings);
  void buildWindow(const WindowSettings& settings);
  void start(WindowSettings& settings);
  void startDeadline() {
    if (quitEndsByDeadline.load())
      deadline->start(kQuitDeadline);
  }

  std::shared_ptr<const Bridge> bridge;
  std::shared_ptr<const AssetServer> server;
  // Page calls apart from the page's assets: no call holds an asset back.
  RequestPool calls{glib::wakeMainContext(), kCallTasks};
  RequestPool assets{glib::wakeMainContext(), kAssetTasks};
  std::unique_ptr<SchemeHandler> scheme;
  std::unique_ptr<MessageHandler> messages;
  glib::GObjectPtr<WebKitWebContext> context;
  glib::GObjectPtr<WebKitUserContentManager> content;
  ToplevelPtr window;
  WebKitWebView* view = nullptr;  // owned by the window
  std::shared_ptr<GtkDialogs> gtkDialogs;
  std::shared_ptr<DialogFacility> dialogs;
  // Started by the quit, from the main thread or the signal watch's own;
  // outlives both.
  std::unique_ptr<QuitDeadline> deadline;
  std::atomic<bool> quitEndsByDeadline{false};
  std::unique_ptr<QuitRequest> quit;
  std::unique_ptr<glib::SignalWatch> signals;
  MenuTargets menuTargets;
  // Stopped by the quit; the startup context hands its token to the service,
  // so long work such as a decryption ends early.
  std::stop_source quitting;
  std::optional<std::size_t> abandoned;  // set once shut down
};

// The bound services, the asset server that hands the page their bindings,
// and the web context serving the page and carrying the calls.
common::Result<void> ShellWindow::Parts::prepareServices(WindowSettings& settings) {
  bridge = std::make_shared<const Bridge>(std::move(settings.bridge));
  auto secret = makeLaunchSecret();
  if (!secret)
    return common::fail(secret.error());
  auto prepared = pageServer(*settings.assets, bridge->names(), *secret);
  if (!prepared)
    stopStartup(prepared.error().message());
  server = std::make_shared<const AssetServer>(std::move(*prepared));
  scheme = std::make_unique<SchemeHandler>(server, assets);
  messages = std::make_unique<MessageHandler>(bridge, std::move(*secret), calls);

  context.reset(newOfflineContext());
  scheme->registerOn(context.get());
  content.reset(webkit_user_content_manager_new());
  messages->registerOn(content.get());
  return {};
}

// The window with its quit paths, menu bar and web view, not yet shown.
void ShellWindow::Parts::buildWindow(const WindowSettings& settings) {
  window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* top = GTK_WINDOW(window.get());
  gtkDialogs = std::make_shared<GtkDialogs>(top);
  dialogs = settings.dialogs ? settings.dialogs : gtkDialogs;
  deadline = std::make_unique<QuitDeadline>([end = settings.beforeAbruptEnd] { endNow(end); });
  quit = std::make_unique<QuitRequest>(top, [this] {
    startDeadline();
    messages->refuseCalls();
    quitting.request_stop();
    gtkDialogs->closeAll();
  });
  // The signal's request waits for the main loop, the deadline does not.
  signals = std::make_unique<glib::SignalWatch>(glib::QuitHooks{[this] {
                                                                  if (quit)
                                                                    quit->request();
                                                                },
                                                                settings.beforeAbruptEnd,
                                                                [this] { startDeadline(); }});
  watchDisplayLoss(settings.beforeAbruptEnd);

  gtk_window_set_title(top, settings.title.c_str());
  gtk_window_set_resizable(top, settings.resizable);
  gtk_window_set_decorated(top, !settings.frameless);
  setWindowIcon(top, settings.iconPng);
  g_signal_connect(top, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<QuitRequest*>(data)->request();
                     return gboolean(TRUE);  // the window never closes by itself
                   }),
                   quit.get());

  view = createWebView(context.get(), content.get(), {.contextMenu = settings.contextMenu});
  menuTargets = {top, view, [this] { quit->request(); }};
  const glib::GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
  gtk_window_add_accel_group(top, accelerators.get());  // the window keeps a reference
  GtkWidget* menuBar = buildMenuBar(menuTargets, accelerators.get());

  GtkWidget* pageArea = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(pageArea), GTK_WIDGET(view), TRUE, TRUE, 0);
  paintWhite(pageArea);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), pageArea, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(top), box);
  gtk_widget_show_all(box);  // hidden widgets ask for no space
  // The size asked for is the page's; the menu bar comes on top of it. A
  // screen too small for that gets the window fitted into its work area.
  const WindowPlace place = placeWindow(workAreaOf(window.get()),
                                        {settings.width, settings.height + naturalHeight(menuBar)});
  gtk_window_set_default_size(top, place.width, place.height);
  gtk_window_move(top, place.x, place.y);
}

// The startup hook on a task of its own, the first load, the window shown.
void ShellWindow::Parts::start(WindowSettings& settings) {
  const bool started =
      calls.start([hook = std::move(settings.onStartup),
                   context = std::make_shared<const Context>(dialogs, quitting.get_token())] {
        if (hook)
          hook(context);
      });
  if (!started)
    logError("startup: no thread for the startup hook");
  webkit_web_view_load_uri(view, pageOrigin());
  gtk_widget_show_all(window.get());
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window.get()));
}

ShellWindow::ShellWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

common::Result<std::unique_ptr<ShellWindow>> ShellWindow::open(WindowSettings settings) {
  if (settings.assets == nullptr)
    return common::fail("no page assets given");
  glib::bindMainThread();
  auto parts = std::make_unique<Parts>();
  if (auto prepared = parts->prepareServices(settings); !prepared) {
    return common::fail(prepared.error());
  }
  parts->buildWindow(settings);
  parts->start(settings);
  return std::unique_ptr<ShellWindow>(new ShellWindow(std::move(parts)));
}

ShellWindow::~ShellWindow() {
  shutDown();
  auto& p = *parts_;
  p.signals.reset();
  p.quit.reset();
  p.window.reset();
  glib::serveReady();
}

std::size_t ShellWindow::shutDown() {
  auto& p = *parts_;
  if (p.abandoned)
    return *p.abandoned;
  p.quit->request();
  gtk_widget_hide(p.window.get());
  p.abandoned = glib::serveUntilIdle({&p.calls, &p.assets},
                                     std::chrono::steady_clock::now() + kShutdownGrace);
  glib::serveReady();
  return *p.abandoned;
}

void ShellWindow::run() {
  parts_->quit->runLoop();
}
void ShellWindow::endProcessAtQuitDeadline() {
  parts_->quitEndsByDeadline.store(true);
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
