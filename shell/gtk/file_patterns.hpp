#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

// A filter's pattern text as a list: split on ";", blanks around each piece
// trimmed, empty pieces and repeats dropped, first occurrence order kept.
std::vector<std::string> splitPatterns(std::string_view patterns);

}  // namespace shell::gtk
