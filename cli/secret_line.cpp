#include "cli/secret_line.hpp"

#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cli {
namespace {

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Reads into `secret` up to the line end. Waits for each byte with poll,
// so that the terminal's cancel and restart are heard while nothing is
// typed, and a descriptor that is not blocking is waited for as one that
// is.
common::Result<void> readLine(const SecretLine& line, std::string& secret) {
  for (;;) {
    pollfd watched[] = {{line.fd, POLLIN, 0}, {line.cancel, POLLIN, 0}, {line.restart, POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::fail(common::systemError("poll", line.name, errno));
    }
    if (watched[1].revents != 0) {
      return common::fail("passphrase prompt cancelled");
    }
    if (watched[2].revents != 0) {
      wipe(secret);
      line.restarted();
      continue;
    }
    char c = 0;
    const ssize_t got = ::read(line.fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", line.name, errno));
    }
    if (got == 0 || c == '\n' || (c == '\r' && line.carriageReturnEnds)) {
      return {};
    }
    // One byte past the longest secret, for the CR of a CRLF.
    if (secret.size() == kMaxSecretSize + 1) {
      OPENSSL_cleanse(&c, 1);
      return common::fail("passphrase too long");
    }
    secret.push_back(c);
    OPENSSL_cleanse(&c, 1);
  }
}

}  // namespace

common::Result<std::string> readSecretLine(const SecretLine& line) {
  std::string secret;
  secret.reserve(kMaxSecretSize + 1);
  if (auto read = readLine(line, secret); !read) {
    wipe(secret);
    return common::fail(read.error());
  }
  if (!secret.empty() && secret.back() == '\r') {
    OPENSSL_cleanse(&secret.back(), 1);
    secret.pop_back();
  }
  if (secret.size() > kMaxSecretSize) {
    wipe(secret);
    return common::fail("passphrase too long");
  }
  return secret;
}

}  // namespace cli
