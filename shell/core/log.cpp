#include "shell/core/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/output.hpp"
#include "common/terminal_text.hpp"

namespace shell {
namespace {

// The line is put together first so that it leaves in one write. A message
// names what the page sent, so it is escaped as the command line escapes
// its own: a line feed or an escape sequence in it can neither start a
// forged line nor act on the terminal.
void writeLine(std::string_view prefix, std::string_view message) {
  std::string line(prefix);
  line.append(common::escapeControlCharacters(message)).push_back('\n');
  common::writeAll(STDERR_FILENO, line);
}

}  // namespace

void logError(std::string_view message) {
  writeLine("ERR | ", message);
}

void fatal(std::string_view message) {
  writeLine("FAT | ", message);
  // exit runs static destructors but does not unwind the callers' local objects.
  std::exit(1);
}

void stopStartup(std::string_view reason) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The returned length leaves out the terminator: 20 characters here, counting the trailing
  // space.
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  writeLine(std::string_view(stamp, length), reason);
  std::exit(1);
}

void refuseStart(std::string_view program, std::string_view reason) {
  writeLine(std::string(program) + ": ", reason);
  std::exit(1);
}

}  // namespace shell
