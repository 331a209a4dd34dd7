// Where a window opens: at the size asked for, centred in the monitor's
// work area (the screen less panels and docks), as long as it fits there;
// on a smaller screen it shrinks to the work area in the direction that
// does not fit, and stays centred. A dialog follows the same rule, centred
// on the window it belongs to instead, as far as the work area lets it.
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

// The size as placeWindow gives it, centred on `owner` (the window's frame
// on the screen), then moved the least that puts it whole in the work area.
// An empty work area leaves it centred on `owner` at the size asked.
WindowPlace placeDialog(WindowPlace workArea, WindowPlace owner, WindowSize wanted);

}  // namespace shell
