#include "shell/core/window_place.hpp"

#include <algorithm>

namespace shell {
namespace {

bool known(const WindowPlace& area) {
  return area.width > 0 && area.height > 0;
}

// The start of a span of `length` centred on [start, start + extent), moved
// into [areaStart, areaStart + areaLength) when it sticks out; `length` is
// at most `areaLength`.
int centredWithin(int start, int extent, int length, int areaStart, int areaLength) {
  const int centred = start + (extent - length) / 2;
  return std::clamp(centred, areaStart, areaStart + areaLength - length);
}

}  // namespace

WindowPlace placeWindow(WindowPlace workArea, WindowSize wanted) {
  if (!known(workArea))
    return {workArea.x, workArea.y, wanted.width, wanted.height};
  return placeDialog(workArea, workArea, wanted);
}

WindowPlace placeDialog(WindowPlace workArea, WindowPlace owner, WindowSize wanted) {
  if (!known(workArea)) {
    return {owner.x + (owner.width - wanted.width) / 2,
            owner.y + (owner.height - wanted.height) / 2, wanted.width, wanted.height};
  }
  const int width = std::min(wanted.width, workArea.width);
  const int height = std::min(wanted.height, workArea.height);
  return {centredWithin(owner.x, owner.width, width, workArea.x, workArea.width),
          centredWithin(owner.y, owner.height, height, workArea.y, workArea.height), width, height};
}

}  // namespace shell
