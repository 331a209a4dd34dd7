// Requests about other clients' windows, with their errors dropped.
#pragma once

#include <X11/Xlib.h>

namespace guitest {

// Other clients' windows can go away between two requests about them (a
// dialog closing while the test lists the windows), and Xlib's default error
// handler ends the whole test process on the BadWindow that follows. Within
// a trap such errors are dropped; the caller sees empty replies instead. The
// handler in force before (the toolkit's, in tests that run the shell in
// process) comes back afterwards.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // errors of earlier requests are not ours to drop
    previous_ = XSetErrorHandler(&ignore);
  }
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  ~X11ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }

  Display* display_;
  XErrorHandler previous_ = nullptr;
};

}  // namespace guitest
