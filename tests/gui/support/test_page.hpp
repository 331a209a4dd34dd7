// A small page tree for harness tests that need no real page: an index
// document and a text file, under "site/".
#pragma once

#include <string_view>

#include "shell/assets/asset_tree.hpp"

namespace guitest {

inline constexpr std::string_view kTestText = "0123456789abcdefghij";

const shell::AssetTree& testPage();

}  // namespace guitest
