// What the platform's toolkit needs in the environment to open its windows
// on the display server a test starts, and what it says there that a
// desktop would not hear; the platform's side of the tests
// (tests/shell/PLATFORM) knows it.
#pragma once

#include <string_view>

namespace guitest {

// For this process and what it starts: windows on the X server that
// DISPLAY names, and on no other, with the toolkit's settings kept in memory
// and no accessibility bus looked for.
void useX11Display();
// The same for the Wayland compositor that WAYLAND_DISPLAY names.
void useWaylandDisplay();
// From now on the toolkit reaches the accessibility bus, for the tests that
// read the window as a screen reader does.
void allowAccessibilityBridge();

// Whether a line a program writes on its standard error is the toolkit's
// complaint about a compositor without a seat (no keyboard, no pointer), as
// a headless one is and a desktop never.
bool isSeatlessCompositorNoise(std::string_view line);

}  // namespace guitest
