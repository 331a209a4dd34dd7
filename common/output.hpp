// The one way bytes reach a descriptor: standard error's lines, the listing,
// the progress line, and the notices written from a signal handler.
#pragma once

#include <string_view>

namespace common {

// Writes the bytes to `fd` as they are, retrying short and interrupted
// writes. A closed or failing stream ends the write silently. Calls only
// write(2), so a signal handler may use it.
void writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace common
