#include "cli/secret_prompt.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "cli/quiet_terminal.hpp"
#include "cli/secret_line.hpp"
#include "common/output.hpp"
#include "common/unique_fd.hpp"

namespace cli {
namespace {

constexpr const char* kTerminal = "/dev/tty";

}  // namespace

common::Result<std::string> readSecretFromTerminal(std::string_view prompt) {
  return readSecretFromTerminal(prompt, std::stop_token{});
}

common::Result<std::string> readSecretFromTerminal(std::string_view prompt, std::stop_token stop) {
  common::UniqueFd tty(::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) {
    return common::fail(common::systemError("open", kTerminal, errno));
  }
  // Read through a descriptor of its own that does not block: the terminal
  // may drop what poll has just seen (Ctrl+Z flushes its input) before it
  // is read, and a read that blocked then would sleep through the continue
  // and never ask again.
  common::UniqueFd input(::open(kTerminal, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!input) {
    return common::fail(common::systemError("open", kTerminal, errno));
  }
  common::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return common::fail(common::systemError("eventfd", "", errno));
  }
  // Runs in the thread that asks for the stop, at once if it has been.
  std::stop_callback onStop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
  });
  std::optional<common::Result<std::string>> secret;
  {
    const QuietTerminal quiet(tty.get());
    if (quiet.error() != 0) {
      return common::fail(common::systemError("turn off echo on", kTerminal, quiet.error()));
    }
    common::writeAll(tty.get(), prompt);
    // After a stop and continue the prompt is shown again and the line
    // starts over: the terminal dropped what was typed when the stop key
    // was pressed.
    secret.emplace(readSecretLine({.fd = input.get(),
                                   .name = kTerminal,
                                   .carriageReturnEnds = true,
                                   .cancel = wake.get(),
                                   .restart = quiet.resumed(),
                                   .restarted = [&] {
                                     quiet.takeResumed();
                                     common::writeAll(tty.get(), prompt);
                                   }}));
  }
  // The line end typed was not echoed.
  common::writeAll(tty.get(), "\n");
  return std::move(*secret);
}

void tellTerminal(std::string_view line) {
  const common::UniqueFd tty(::open(kTerminal, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty) {
    common::writeAll(tty.get(), std::string(line) + "\n");
  }
}

}  // namespace cli
