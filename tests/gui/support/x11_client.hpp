// What a test does to windows from outside, as a window manager or a user
// would: find them, read their geometry, ask them to close, type keys.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/gui/support/geometry.hpp"

namespace guitest {

class X11Client {
 public:
  X11Client();  // connects to $DISPLAY; throws std::runtime_error
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;
  ~X11Client();

  // Mapped top-level windows whose title is exactly `title`.
  std::vector<Window> windowsTitled(const std::string& title);
  // Waits until at least one such window is mapped.
  std::optional<Window> waitForWindow(const std::string& title,
                                      std::chrono::seconds timeout = std::chrono::seconds(60));
  std::string title(Window window);
  Geometry geometry(Window window);
  Geometry screen();
  // The sizes of the images in the window's _NET_WM_ICON, as {width,
  // height}; empty when it has none.
  std::vector<std::pair<int, int>> iconSizes(Window window);

  // The close button: a WM_DELETE_WINDOW client message, as a window
  // manager sends it (Xvfb has none).
  void sendDeleteWindow(Window window);
  // Focuses the window and types the key through XTEST, e.g. "ctrl+q", "Tab".
  void pressKeys(Window window, const std::string& keys);
  // Types the key into whatever window has the focus, as a user at the
  // keyboard does once the window manager has moved it.
  void pressKeys(const std::string& keys);
  // Moves the pointer to (x, y) on the screen and clicks `button` (3: right).
  void click(int x, int y, unsigned int button);
  // Returns once the window's program has handled every event that reached
  // the window before (its keys, with a screen reader taking each first, can
  // be seconds behind): true then, false when the window went away or no
  // answer came within the timeout.
  bool waitUntilHandled(Window window, std::chrono::seconds timeout);

 private:
  void collectTitled(Window parent, const std::string& wanted, int depth,
                     std::vector<Window>& found);

  Display* display_;
};

}  // namespace guitest
