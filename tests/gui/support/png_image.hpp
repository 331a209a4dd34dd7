// Reading back the PNG pictures the window tests take (the driver's
// screenshots, Weston's), whatever toolkit wrote them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace guitest {

struct PngImage {
  int width = 0;
  int height = 0;
  // Red, green and blue of each pixel, row after row from the top; any
  // alpha is left out.
  std::vector<std::uint8_t> rgb;

  std::array<int, 3> pixel(int x, int y) const;
};

// Reads 8-bit RGB or RGBA pictures that are not interlaced, as screenshot
// tools write them; fails on any other kind, on a damaged chunk and on a
// file that is no PNG.
common::Result<PngImage> readPng(const std::string& path);

}  // namespace guitest
