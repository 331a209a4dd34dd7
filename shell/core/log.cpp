#include "shell/core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace shell {
namespace {

// One write for the whole line, so lines from several threads stay whole;
// the loop only matters for a pipe that takes less than asked.
void writeLine(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void logError(std::string_view message) {
  writeLine("ERR | ", message);
}

void fatal(std::string_view message) {
  writeLine("FAT | ", message);
  std::exit(1);
}

}  // namespace shell
