// A box on the screen, in pixels from its top left corner.
#pragma once

namespace guitest {

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

}  // namespace guitest
