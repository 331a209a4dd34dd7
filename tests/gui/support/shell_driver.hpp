// Drives the real shell from a test on the main thread: open the window
// with a page, run script in the view and read the results, look at the
// GTK objects, take a screenshot. The main loop turns while the driver
// waits, so bridge calls, asset requests and dialogs all proceed as in the
// application.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "shell/app.hpp"
#include "shell/gtk/shell_window.hpp"

namespace guitest {

using namespace std::chrono_literals;

// Needs the display (XvfbDisplay) before the first use.
void initGtk();

// Turns the main loop until `done` or the timeout; true when done.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

class ShellDriver {
 public:
  // Opens the window and waits until the first load has finished; throws
  // std::runtime_error when it fails.
  explicit ShellDriver(shell::WindowSettings settings);

  shell::gtk::ShellWindow& shell() { return *shell_; }
  WebKitWebView* view() const { return shell_->view(); }
  GtkWindow* window() const { return shell_->window(); }

  // Runs `body` as the body of an async function in the page and returns
  // what it returns (after awaiting it), as JSON; a thrown error or a
  // rejection comes back as an error with its text.
  common::Result<nlohmann::json> evaluate(std::string_view body,
                                          std::chrono::milliseconds timeout = 60s);

  // The window as it is on screen, as PNG.
  common::Result<void> screenshot(const std::string& path);

 private:
  std::unique_ptr<shell::gtk::ShellWindow> shell_;
};

// The file chooser dialogs currently shown (other top-level windows).
std::vector<GtkFileChooserDialog*> openFileChoosers();

}  // namespace guitest
