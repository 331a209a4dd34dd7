// The pattern text of a dialog's file filter ("*.zip;*.ZIP") as the list of
// patterns a platform's filter takes one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Split on ";", blanks around each piece trimmed, empty pieces and repeats
// dropped, first occurrence order kept.
std::vector<std::string> splitPatterns(std::string_view patterns);

}  // namespace shell
