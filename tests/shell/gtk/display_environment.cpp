// GTK 3 and WebKitGTK under the tests' own display servers.
#include "tests/gui/support/display_environment.hpp"

#include <stdlib.h>

namespace guitest {
namespace {

// Nothing of the desktop's: GSettings kept in memory, and no ATK bridge to
// an accessibility bus.
void keepOffTheDesktop() {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
}

}  // namespace

void useX11Display() {
  keepOffTheDesktop();
  // WebKit draws without accelerated compositing under Xvfb, as the window
  // tests have always run it.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
}

void useWaylandDisplay() {
  keepOffTheDesktop();
  setenv("GDK_BACKEND", "wayland", 1);
  // GTK 3's complaints about a compositor without a seat are criticals,
  // which would end the program where criticals are fatal.
  unsetenv("G_DEBUG");
}

void allowAccessibilityBridge() {
  unsetenv("NO_AT_BRIDGE");
}

// GTK 3 looks for the keyboard's focus whenever a window is shown or
// focused, and has no seat to ask.
bool isSeatlessCompositorNoise(std::string_view line) {
  return line.find("assertion 'GDK_IS_SEAT (seat)' failed") != std::string_view::npos ||
         line.find("gdk_device_get_position_double: assertion 'GDK_IS_DEVICE (device)'") !=
             std::string_view::npos;
}

}  // namespace guitest
