// The token that tells the page's own calls from anyone else's: made fresh
// for each launch and known only to the page's document.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace shell {

// 32 random bytes as 64 lower-case hex digits.
common::Result<std::string> makeLaunchSecret();

// True when `given` is `secret`. Every byte is compared every time, so how
// long a refusal takes tells nothing about how much of a guess was right.
bool isLaunchSecret(std::string_view given, std::string_view secret);

}  // namespace shell
