#include "cli/secret_prompt.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/output.hpp"
#include "common/unique_fd.hpp"

namespace cli {

common::Result<std::string> readSecretFromTerminal(std::string_view prompt) {
  common::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) {
    return common::fail(common::systemError("open", "/dev/tty", errno));
  }
  termios saved{};
  if (::tcgetattr(tty.get(), &saved) != 0) {
    return common::fail(common::systemError("read", "/dev/tty", errno));
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // Echo goes off before the prompt shows, so nothing typed after it can
  // appear on the screen; what was typed before it is dropped.
  if (::tcsetattr(tty.get(), TCSAFLUSH, &quiet) != 0) {
    return common::fail(common::systemError("read", "/dev/tty", errno));
  }
  common::writeAll(tty.get(), prompt);
  std::string secret;
  int error = 0;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(tty.get(), &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0 || c == '\n') {
      break;
    }
    // Growing would leave copies of the secret in freed memory; wipe as we go.
    if (secret.size() == secret.capacity()) {
      std::string larger;
      larger.reserve(secret.capacity() * 2 + 32);
      larger = secret;
      OPENSSL_cleanse(secret.data(), secret.size());
      secret.swap(larger);
    }
    secret.push_back(c);
  }
  ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
  if (error != 0) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return common::fail(common::systemError("read", "/dev/tty", error));
  }
  return secret;
}

}  // namespace cli
