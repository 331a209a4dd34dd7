/*
 * Decides where a key's passphrase comes from and returns that choice as a callable, so nothing is
 * read until the callable runs. passphraseDescriptor first records whether the descriptor is open,
 * and passphraseSource turns the record into a reader or a stored error. Without a descriptor it
 * gives a terminal prompt, or an empty callable when there is no terminal.
 */
#include "cli/passphrase_source.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>

#include "backend/core/decrypt.hpp"
#include "cli/secret_prompt.hpp"
#include "common/terminal_text.hpp"
#include "common/unique_fd.hpp"

namespace cli {
namespace {

// Opening is the whole test; the temporary closes the descriptor again at once.
bool hasTerminal() {
  return static_cast<bool>(common::UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)));
}

}  // namespace

common::Result<std::string> readSecretFromDescriptor(int fd) {
  // Reserved whole, as on the terminal: no copy left behind on growing.
  std::string secret;
  secret.reserve(kMaxSecretSize + 2);
  // One byte at a time, so that nothing after the first line is taken
  // from a descriptor the caller may read on.
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // Kept first, since the calls that follow may change errno.
      const int saved = errno;
      OPENSSL_cleanse(secret.data(), secret.size());
      return common::fail(
          common::systemError("read passphrase from descriptor", std::to_string(fd), saved));
    }
    // End of input also ends the line, so a final line feed is optional and an empty input gives
    // an empty passphrase.
    if (got == 0 || c == '\n') {
      break;
    }
    // One byte over the limit is let in, as it may be the CR of a CRLF; the check after the loop
    // refuses it otherwise.
    if (secret.size() == kMaxSecretSize + 1) {
      OPENSSL_cleanse(secret.data(), secret.size());
      OPENSSL_cleanse(&c, 1);
      return common::fail("passphrase too long");
    }
    secret.push_back(c);
    OPENSSL_cleanse(&c, 1);
  }
  if (!secret.empty() && secret.back() == '\r') {
    OPENSSL_cleanse(&secret.back(), 1);
    secret.pop_back();
  }
  if (secret.size() > kMaxSecretSize) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return common::fail("passphrase too long");
  }
  return secret;
}

PassphraseDescriptor passphraseDescriptor(int fd) {
  // F_GETFD reads nothing from the descriptor and fails only if it is not open.
  return {fd, ::fcntl(fd, F_GETFD) == -1 ? errno : 0};
}

backend::PassphraseSource passphraseSource(std::optional<PassphraseDescriptor> descriptor,
                                           const std::string& keyPath, std::stop_token stop) {
  if (descriptor) {
    if (descriptor->closedError != 0) {
      return [fd = descriptor->fd, error = descriptor->closedError] {
        return common::Result<std::string>(common::fail(
            common::systemError("read passphrase from descriptor", std::to_string(fd), error)));
      };
    }
    return [fd = descriptor->fd] { return readSecretFromDescriptor(fd); };
  }
  if (!hasTerminal()) {
    return {};
  }
  // Escaped because a file name may hold bytes that would act on the terminal.
  return [prompt = "Passphrase for " + common::escapeControlCharacters(keyPath) + ": ", stop] {
    common::Result<std::string> secret = readSecretFromTerminal(prompt, stop);
    if (!secret && stop.stop_requested()) {
      return common::Result<std::string>(common::fail(std::string(backend::kCancelledText)));
    }
    return secret;
  };
}

}  // namespace cli
