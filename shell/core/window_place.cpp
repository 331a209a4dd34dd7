/*
 * Clamps the wanted size to the work area and centres the result in it.
 */
#include "shell/core/window_place.hpp"

#include <algorithm>

namespace shell {

WindowPlace placeWindow(WindowPlace workArea, WindowSize wanted) {
  if (workArea.width <= 0 || workArea.height <= 0)
    return {workArea.x, workArea.y, wanted.width, wanted.height};
  const int width = std::min(wanted.width, workArea.width);
  const int height = std::min(wanted.height, workArea.height);
  // A width of 800 in a 1920 area at x 0 gives x 560.
  return {workArea.x + (workArea.width - width) / 2, workArea.y + (workArea.height - height) / 2,
          width, height};
}

}  // namespace shell
