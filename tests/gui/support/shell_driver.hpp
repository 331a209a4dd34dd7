// Drives the real shell from a test on the main thread: open the window
// with a page, run script in the view and read the results, look at the
// window and its menus, take a screenshot. The main loop turns while the
// driver waits, so bridge calls, asset requests and dialogs all proceed as
// in the application.
//
// Nothing here names the toolkit: the platform's side of the tests
// (tests/shell/PLATFORM) answers each call with its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "shell/app.hpp"
#include "tests/gui/support/geometry.hpp"

namespace guitest {

using namespace std::chrono_literals;

// Opens the toolkit's connection to the display (XvfbDisplay) once; throws
// std::runtime_error when it cannot.
void initDisplay();

// Turns the main loop until `done` or the timeout; true when done.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

// Runs `task` on the main thread once the main loop turns, whoever turns it.
void onMainLoop(std::function<void()> task);

// The program's name as the application's menu shows it.
std::string applicationName();
// Names the program as its binary would be named, before the window opens.
void setProgramName(const std::string& name);

// A context menu the view was about to show.
struct ContextMenuSeen {
  std::size_t items = 0;
  bool inspectElement = false;  // the developer tools' entry
};

class ShellDriver {
 public:
  // Opens the window and waits until the first load has finished; throws
  // std::runtime_error when it fails. Like the application, ends the
  // process (status 1) when the page tree holds no index.html.
  explicit ShellDriver(shell::WindowSettings settings);
  ShellDriver(const ShellDriver&) = delete;
  ShellDriver& operator=(const ShellDriver&) = delete;
  ~ShellDriver();

  // The running shell as shell::run drives it: the main loop until the quit
  // request, then the shutdown (how many tasks it abandoned).
  void run();
  std::size_t shutDown();
  void requestQuit();
  bool quitRequested() const;

  // Runs `body` as the body of an async function in the page and returns
  // what it returns (after awaiting it), as JSON; a thrown error or a
  // rejection comes back as an error with its text.
  common::Result<nlohmann::json> evaluate(std::string_view body,
                                          std::chrono::milliseconds timeout = 60s);
  // The address the view shows, and whether it is still loading it.
  std::string uri() const;
  bool loading() const;

  std::string title() const;
  bool resizable() const;
  // The window, and the page within it, as they lie on the screen; the
  // screen is the primary monitor.
  Geometry windowGeometry() const;
  Geometry pageGeometry() const;
  Geometry screenGeometry() const;
  // The window's id on the test's X server, for X11Client.
  unsigned long x11Window() const;
  // Resizes the window as a user would; returns at once.
  void resize(int width, int height);
  // The window as it is on screen (client area, menu bar and page), as PNG.
  common::Result<void> screenshot(const std::string& path);
  // Cuts the window's connection to the display, as a display server that
  // goes away does.
  void cutDisplayConnection();

  // The labels of a menu bar menu's items, separators left out; empty when
  // there is no such menu.
  std::vector<std::string> menuItems(const std::string& menu) const;
  // Activates the item as a click would; false when there is none.
  bool activateMenuItem(const std::string& menu, const std::string& item);

  // From now on each context menu the view would show is recorded instead.
  void recordContextMenus();
  std::vector<ContextMenuSeen> contextMenus() const;

  // The toolkit's objects, for the platform's own tests.
  struct Platform;
  Platform& platform() const { return *platform_; }

 private:
  std::unique_ptr<Platform> platform_;
};

}  // namespace guitest
