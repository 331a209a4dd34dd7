/*
 * Opens the shell window in the test's own process and drives it from the main thread. Everything
 * asynchronous, from page loading to script results, is waited for by pumpUntil, which runs the
 * GLib main loop until a condition holds or time runs out.
 */
#include "tests/gui/support/shell_driver.hpp"

#include <stdexcept>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/gui/support/screenshot.hpp"

namespace guitest {

void initGtk() {
  // A static local, so GTK is initialised once per process and later calls reuse the first
  // outcome.
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready)
    throw std::runtime_error("gtk: cannot open the display");
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The loop blocks until something is ready; a short timer wakes it too, so
  // that conditions which workers change without posting anything, and the
  // timeout, are noticed.
  const guint tick = g_timeout_add(
      5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  // Checked before the first iteration, so a condition that already holds returns without running
  // the loop, and again after each one, so a success seen just past the deadline still counts.
  bool met = done();
  while (!met && std::chrono::steady_clock::now() <= end) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

ShellDriver::ShellDriver(shell::WindowSettings settings) {
  initGtk();
  auto opened = shell::gtk::ShellWindow::open(std::move(settings));
  if (!opened)
    throw std::runtime_error("shell: " + opened.error().message());
  shell_ = std::move(*opened);
  // A view is also "not loading" before its load has begun, so the progress must have reached 1.0
  // too.
  if (!pumpUntil([this] {
        return !webkit_web_view_is_loading(view()) &&
               webkit_web_view_get_estimated_load_progress(view()) >= 1.0;
      })) {
    throw std::runtime_error("shell: the page did not load");
  }
}

common::Result<nlohmann::json> ShellDriver::evaluate(std::string_view body,
                                                     std::chrono::milliseconds timeout) {
  struct Outcome {
    bool done = false;
    common::Result<nlohmann::json> result = nlohmann::json();
  };
  auto outcome = std::make_shared<Outcome>();
  // The callback may come after a timeout has made evaluate() return. This heap-held share keeps
  // the outcome alive until then, and the callback frees it.
  auto* holder = new std::shared_ptr<Outcome>(outcome);
  // The length is passed because a string_view needn't end in a null character.
  webkit_web_view_call_async_javascript_function(
      view(), body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> owner(
            static_cast<std::shared_ptr<Outcome>*>(data));
        auto& answer = **owner;
        GError* error = nullptr;
        const shell::glib::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                  &error));
        answer.done = true;
        if (error != nullptr) {
          const shell::glib::GErrorPtr owned(error);
          answer.result = common::fail(owned->message);
          return;
        }
        const shell::glib::GCharPtr json(jsc_value_to_json(value.get(), 0));
        // A value with no JSON form, such as undefined, becomes a null JSON value and not an
        // error.
        answer.result = json ? nlohmann::json::parse(json.get()) : nlohmann::json();
      },
      holder);
  if (!pumpUntil([&] { return outcome->done; }, timeout)) {
    return common::fail("evaluate: no answer in time");
  }
  return outcome->result;
}

common::Result<void> ShellDriver::screenshot(const std::string& path) {
  // Let pending drawing reach the X server first.
  pumpUntil([] { return !g_main_context_pending(nullptr); }, 5s);
  return saveWindowPng(window(), path);
}

std::vector<GtkFileChooserDialog*> openFileChoosers() {
  std::vector<GtkFileChooserDialog*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node != nullptr; node = node->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data))) {
      found.push_back(GTK_FILE_CHOOSER_DIALOG(node->data));
    }
  }
  // Frees the list alone; GTK keeps owning the windows, so the result is only good while the
  // dialogs exist.
  g_list_free(toplevels);
  return found;
}

}  // namespace guitest
