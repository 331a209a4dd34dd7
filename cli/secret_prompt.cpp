#include "cli/secret_prompt.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/output.hpp"
#include "common/unique_fd.hpp"

namespace cli {
namespace {

constexpr const char* kTerminal = "/dev/tty";

// Turns the terminal's echo off for its lifetime. Input typed before the
// prompt, which was echoed, is dropped, so it cannot become part of the
// secret.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) {
      error_ = errno;
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      error_ = errno;
    }
  }
  ~EchoOff() {
    if (error_ == 0) {
      ::tcsetattr(fd_, TCSANOW, &saved_);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  int error() const { return error_; }

 private:
  int fd_;
  termios saved_{};
  int error_ = 0;
};

// Reads up to the line end, the end of input or a wake-up on `wake`, one
// byte at a time, so nothing after the line is taken from the terminal.
common::Result<void> readLine(int fd, int wake, std::string& secret) {
  for (;;) {
    pollfd watched[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::fail(common::systemError("poll", kTerminal, errno));
    }
    if (watched[1].revents != 0) {
      return common::fail("passphrase prompt cancelled");
    }
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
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
    EchoOff echo(tty.get());
    if (echo.error() != 0) {
      return common::fail(common::systemError("turn off echo on", kTerminal, echo.error()));
    }
    common::writeAll(tty.get(), prompt);
    read = readLine(tty.get(), wake.get(), secret);
  }
  // The line end typed was not echoed.
  common::writeAll(tty.get(), "\n");
  if (!read) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return common::fail(read.error());
  }
  return secret;
}

}  // namespace cli
