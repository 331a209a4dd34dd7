#include "cli/quiet_terminal.hpp"

#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace cli {
namespace {

// The prompt's terminal, shared with the watching thread. The lock keeps a
// prompt that closes from being quietened again by a late continue; it is
// held only around single terminal calls, never across a stop.
struct HeldTerminal {
  std::mutex lock;
  bool open = false;
  int fd = -1;
  int resumed = -1;  // an eventfd the prompt polls
  termios saved{};
  termios quiet{};
};

HeldTerminal held;

}  // namespace

QuietTerminal::QuietTerminal(int fd) {
  const std::lock_guard guard(held.lock);
  if (::tcgetattr(fd, &held.saved) != 0) {
    error_ = errno;
    return;
  }
  held.quiet = held.saved;
  held.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  held.resumed = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (held.resumed < 0) {
    error_ = errno;
    return;
  }
  if (::tcsetattr(fd, TCSAFLUSH, &held.quiet) != 0) {
    error_ = errno;
    ::close(held.resumed);
    held.resumed = -1;
    return;
  }
  held.fd = fd;
  held.open = true;
}

QuietTerminal::~QuietTerminal() {
  const std::lock_guard guard(held.lock);
  if (!held.open) {
    return;
  }
  ::tcsetattr(held.fd, TCSANOW, &held.saved);
  ::close(held.resumed);
  held.open = false;
  held.fd = -1;
  held.resumed = -1;
}

int QuietTerminal::resumed() const {
  return held.resumed;
}

void QuietTerminal::takeResumed() const {
  std::uint64_t notices = 0;
  [[maybe_unused]] const ssize_t taken = ::read(held.resumed, &notices, sizeof notices);
}

void releaseQuietTerminal() {
  const std::lock_guard guard(held.lock);
  if (held.open) {
    ::tcsetattr(held.fd, TCSANOW, &held.saved);
  }
}

void retakeQuietTerminal() {
  const std::lock_guard guard(held.lock);
  // In the background the terminal is the shell's, and changing it would
  // stop the process again; the continue that brings it to the foreground
  // comes here once more.
  if (!held.open || ::tcgetpgrp(held.fd) != ::getpgrp()) {
    return;
  }
  // A shell that gave the job its own settings back left nothing to do;
  // one that put its own in place turned the echo on again.
  termios now{};
  if (::tcgetattr(held.fd, &now) != 0 || now.c_lflag == held.quiet.c_lflag) {
    return;
  }
  if (::tcsetattr(held.fd, TCSAFLUSH, &held.quiet) == 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(held.resumed, &one, sizeof one);
  }
}

}  // namespace cli
