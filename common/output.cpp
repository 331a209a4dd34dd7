/*
 * Drops from the view what each write(2) took until it is empty.
 */
#include "common/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace common {

void writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero ends it too, or the loop could spin forever.
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace common
