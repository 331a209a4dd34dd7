// The driver on GTK 3 and WebKitGTK: the main loop is GLib's, the window a
// GtkWindow, the page a WebKitWebView.
#include "tests/gui/support/shell_driver.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/shell/gtk/driver_platform.hpp"
#include "tests/shell/gtk/screenshot.hpp"

namespace guitest {

void initDisplay() {
  // GTK is initialised by the first call only; later calls reuse its answer, so after a failure
  // each of them throws too.
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready)
    throw std::runtime_error("gtk: cannot open the display");
}

// The condition is tested before the loop turns, so one already met returns at once. A condition
// that is never true simply runs the loop for the whole timeout. A slow callback can overrun the
// limit, as time is checked only between turns.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The loop blocks until something is ready; a short timer wakes it too, so
  // that conditions which workers change without posting anything, and the
  // timeout, are noticed.
  const guint tick = g_timeout_add(
      5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() <= end) {
    g_main_context_iteration(nullptr, TRUE);
    // Tested after each turn, before the clock is looked at again, so a condition met during the
    // last turn still counts.
    met = done();
  }
  // The timer repeats until removed and would go on waking the loop after this call.
  g_source_remove(tick);
  return met;
}

// Can be called from a worker thread, since GLib lets sources be added from there. The task moves
// to the heap, and the destroy callback frees it even if the source is removed before it runs.
void onMainLoop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes the task run once.
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string applicationName() {
  const char* name = g_get_application_name();
  return name != nullptr ? name : g_get_prgname();
}

void setProgramName(const std::string& name) {
  g_set_prgname(name.c_str());
}

// Returns only when the window is open and its page has loaded. If it throws, the destructor does
// not run, but platform_ is already built and is released with whatever it holds.
ShellDriver::ShellDriver(shell::WindowSettings settings) : platform_(std::make_unique<Platform>()) {
  initDisplay();
  auto opened = shell::gtk::ShellWindow::open(std::move(settings));
  if (!opened)
    throw std::runtime_error("shell: " + opened.error().message());
  platform_->shell = std::move(*opened);
  if (!pumpUntil([this] { return !loading(); }))
    throw std::runtime_error("shell: the page did not load");
}

// Defaulted here because destroying platform_ needs the full definition of Platform, which this
// source includes.
ShellDriver::~ShellDriver() = default;

void ShellDriver::run() {
  platform_->shell->run();
}

std::size_t ShellDriver::shutDown() {
  return platform_->shell->shutDown();
}

void ShellDriver::requestQuit() {
  platform_->shell->requestQuit();
}

bool ShellDriver::quitRequested() const {
  return platform_->shell->quitRequested();
}

// The text is the body of an asynchronous function, so it needs a `return` to give a value:
// "return 1 + 1" yields the number 2. A script error and a timeout both come back as failures,
// told apart by their message.
common::Result<nlohmann::json> ShellDriver::evaluate(std::string_view body,
                                                     std::chrono::milliseconds timeout) {
  struct Outcome {
    bool done = false;
    common::Result<nlohmann::json> result = nlohmann::json();
  };
  // Shared by this call and the callback. After a timeout this function returns while the script
  // may still finish, and the late answer then writes to memory that the callback's share keeps
  // alive.
  auto outcome = std::make_shared<Outcome>();
  auto* holder = new std::shared_ptr<Outcome>(outcome);
  webkit_web_view_call_async_javascript_function(
      platform_->view(), body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the holder back from the raw pointer, so it is deleted on each way out of the
        // callback.
        std::unique_ptr<std::shared_ptr<Outcome>> owner(
            static_cast<std::shared_ptr<Outcome>*>(data));
        auto& answer = **owner;
        GError* error = nullptr;
        const shell::glib::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                  &error));
        // Setting this ahead of the result does no harm: pumpUntil looks at it only after the
        // callback has returned.
        answer.done = true;
        if (error != nullptr) {
          const shell::glib::GErrorPtr owned(error);
          answer.result = common::fail(owned->message);
          return;
        }
        // A value with no JSON form gives a null string, which is passed on as JSON null.
        const shell::glib::GCharPtr json(jsc_value_to_json(value.get(), 0));
        answer.result = json ? nlohmann::json::parse(json.get()) : nlohmann::json();
      },
      holder);
  if (!pumpUntil([&] { return outcome->done; }, timeout)) {
    return common::fail("evaluate: no answer in time");
  }
  return outcome->result;
}

std::string ShellDriver::uri() const {
  const char* shown = webkit_web_view_get_uri(platform_->view());
  return shown != nullptr ? shown : "";
}

// Either sign is enough. A view that has not begun its load reports no activity, but its progress
// is still below 1.0, so the constructor's wait does not end too early.
bool ShellDriver::loading() const {
  return webkit_web_view_is_loading(platform_->view()) ||
         webkit_web_view_get_estimated_load_progress(platform_->view()) < 1.0;
}

std::string ShellDriver::title() const {
  return gtk_window_get_title(platform_->window());
}

bool ShellDriver::resizable() const {
  return gtk_window_get_resizable(platform_->window());
}

Geometry ShellDriver::windowGeometry() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(platform_->window()));
  Geometry box{0, 0, gdk_window_get_width(window), gdk_window_get_height(window)};
  // Replaces the two zeros with the position on the root window, measured at the content and not
  // at the window manager's frame.
  gdk_window_get_origin(window, &box.x, &box.y);
  return box;
}

Geometry ShellDriver::pageGeometry() const {
  auto* view = GTK_WIDGET(platform_->view());
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  GtkAllocation area{};
  gtk_widget_get_allocation(view, &area);
  return {x + area.x, y + area.y, area.width, area.height};
}

Geometry ShellDriver::screenGeometry() const {
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  return {screen.x, screen.y, screen.width, screen.height};
}

// Needs GDK's X11 backend and a realized window.
unsigned long ShellDriver::x11Window() const {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(platform_->window())));
}

// Only asks for the size; windowGeometry() shows it after the loop has turned and the window
// system has answered.
void ShellDriver::resize(int width, int height) {
  gtk_window_resize(platform_->window(), width, height);
}

// The outcome of the wait is ignored: if the loop is still busy after five seconds, the picture is
// taken as things stand.
common::Result<void> ShellDriver::screenshot(const std::string& path) {
  // Let pending drawing reach the X server first.
  pumpUntil([] { return !g_main_context_pending(nullptr); }, 5s);
  return saveWindowPng(platform_->window(), path);
}

void ShellDriver::cutDisplayConnection() {
  // Shuts the socket down in both directions under Xlib without closing the descriptor, so to the
  // program it looks as if the server went away.
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ::shutdown(ConnectionNumber(x), SHUT_RDWR);
}

void ShellDriver::recordContextMenus() {
  // After the shell's own handler, which keeps back the menus it refuses;
  // seen here, a menu is not shown.
  g_signal_connect_after(platform_->view(), "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer data) {
                           ContextMenuSeen seen;
                           GList* items = webkit_context_menu_get_items(menu);
                           for (GList* node = items; node != nullptr; node = node->next) {
                             // Each entry counts, separators included.
                             ++seen.items;
                             // Once one entry has matched, the flag stays set for the rest of the
                             // menu.
                             seen.inspectElement |= webkit_context_menu_item_get_stock_action(
                                                        WEBKIT_CONTEXT_MENU_ITEM(node->data)) ==
                                                    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
                           }
                           // The platform is passed as a bare pointer, so it must outlive the
                           // view's signal.
                           static_cast<Platform*>(data)->contextMenus.push_back(seen);
                           // TRUE tells WebKit the menu was dealt with, which keeps it off the
                           // screen.
                           return gboolean(TRUE);
                         }),
                         platform_.get());
}

std::vector<ContextMenuSeen> ShellDriver::contextMenus() const {
  return platform_->contextMenus;
}

}  // namespace guitest
