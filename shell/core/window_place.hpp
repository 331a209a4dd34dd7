// Where the window opens: at the size asked for, centred in the monitor's
// work area (the screen less panels and docks), as long as it fits there;
// on a smaller screen it shrinks to the work area in the direction that
// does not fit, and stays centred.
#pragma once

namespace shell {

struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// An empty work area (no monitor known) leaves the size as asked and the
// window at the area's origin, for the window system to place.
WindowPlace placeWindow(WindowPlace workArea, WindowSize wanted);

}  // namespace shell
