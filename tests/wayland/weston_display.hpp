// A Wayland compositor of the test's own: a headless Weston drawing into
// memory, with no X server anywhere, stopped and cleaned up at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace waylandtest {

class WestonDisplay {
 public:
  // Starts Weston and sets, for this process and what it starts,
  // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME and XDG_* (a private temporary
  // directory), no session bus and what the toolkit needs to use it
  // (display_environment.hpp), with DISPLAY unset so nothing can fall back
  // to X11. Throws std::runtime_error on failure.
  WestonDisplay();
  WestonDisplay(const WestonDisplay&) = delete;
  WestonDisplay& operator=(const WestonDisplay&) = delete;
  ~WestonDisplay();

  // The whole output as PNG at `path`; false when no picture came.
  bool screenshot(const std::string& path) const;

  // What Weston wrote, for a failure message.
  std::string log() const;

  const std::string& home() const { return home_; }

 private:
  pid_t server_ = -1;
  std::string home_;
};

}  // namespace waylandtest
