// A picture of the window as it is on screen, for people to look at (the
// README's screenshot, the end-to-end tests' record).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "common/error.hpp"

namespace guitest {

// Main thread. Writes the window's client area, menu bar and page, as PNG.
common::Result<void> saveWindowPng(GtkWindow* window, const std::string& path);

}  // namespace guitest
