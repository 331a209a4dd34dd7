#include "cli/secret_prompt.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "cli/quiet_terminal.hpp"
#include "common/output.hpp"
#include "common/unique_fd.hpp"

namespace cli {
namespace {

constexpr const char* kTerminal = "/dev/tty";

// The terminal a prompt talks to, with its echo off, and what tells the
// reading to stop or to start over.
struct PromptLine {
  int fd;
  int wake;  // readable once the caller asks to stop
  const QuietTerminal& quiet;
  std::string_view prompt;
};

// Reads up to the line end, the end of input or a wake-up, one byte at a
// time, so nothing after the line is taken from the terminal. After a stop
// and continue the prompt is shown again and the line starts over: the
// terminal dropped what was typed when the stop key was pressed.
common::Result<void> readLine(const PromptLine& line, std::string& secret) {
  for (;;) {
    pollfd watched[] = {
        {line.fd, POLLIN, 0}, {line.wake, POLLIN, 0}, {line.quiet.resumed(), POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::fail(common::systemError("poll", kTerminal, errno));
    }
    if (watched[1].revents != 0) {
      return common::fail("passphrase prompt cancelled");
    }
    if (watched[2].revents != 0) {
      line.quiet.takeResumed();
      OPENSSL_cleanse(secret.data(), secret.size());
      secret.clear();
      common::writeAll(line.fd, line.prompt);
      continue;
    }
    char c = 0;
    const ssize_t got = ::read(line.fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", kTerminal, errno));
    }
    if (got == 0 || c == '\n' || c == '\r') {
      return {};
    }
    if (secret.size() == kMaxSecretSize) {
      OPENSSL_cleanse(&c, 1);
      return common::fail("passphrase too long");
    }
    secret.push_back(c);
    OPENSSL_cleanse(&c, 1);
  }
}

}  // namespace

common::Result<std::string> readSecretFromTerminal(std::string_view prompt) {
  return readSecretFromTerminal(prompt, std::stop_token{});
}

common::Result<std::string> readSecretFromTerminal(std::string_view prompt, std::stop_token stop) {
  common::UniqueFd tty(::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) {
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
  // Reserved whole at once, so that the secret never moves to a larger
  // buffer and leaves a copy behind, and is handed out without a copy.
  std::string secret;
  secret.reserve(kMaxSecretSize + 1);
  common::Result<void> read;
  {
    const QuietTerminal quiet(tty.get());
    if (quiet.error() != 0) {
      return common::fail(common::systemError("turn off echo on", kTerminal, quiet.error()));
    }
    common::writeAll(tty.get(), prompt);
    read = readLine({tty.get(), wake.get(), quiet, prompt}, secret);
  }
  // The line end typed was not echoed.
  common::writeAll(tty.get(), "\n");
  if (!read) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return common::fail(read.error());
  }
  return secret;
}

void tellTerminal(std::string_view line) {
  const common::UniqueFd tty(::open(kTerminal, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty) {
    common::writeAll(tty.get(), std::string(line) + "\n");
  }
}

}  // namespace cli
