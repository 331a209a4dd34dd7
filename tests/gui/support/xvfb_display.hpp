// An X server of the test's own: Xvfb on a free display number, with the
// environment the GUI needs under it, stopped and cleaned up at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace guitest {

class XvfbDisplay {
 public:
  // Starts Xvfb and sets DISPLAY, HOME, XDG_* (a private temporary
  // directory) and what the toolkit needs to use it (display_environment.hpp)
  // for this process and what it starts.
  // `screen` is Xvfb's size and depth of its one screen. Throws
  // std::runtime_error on failure.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24");
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();

  // For a process whose toolkit holds a connection, which may end the
  // process when its display goes away: the server is left to stop when we
  // exit.
  void keepUntilExit() { untilExit_ = true; }

  const std::string& name() const { return name_; }  // ":12"
  const std::string& home() const { return home_; }  // the private directory

 private:
  pid_t server_ = -1;
  bool untilExit_ = false;
  std::string name_;
  std::string home_;
};

}  // namespace guitest
