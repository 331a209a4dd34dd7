/*
 * Makes the token from the kernel's random source and checks a presented token against it.
 */
#include "shell/core/launch_secret.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace shell {

common::Result<std::string> makeLaunchSecret() {
  std::array<unsigned char, 32> random{};
  if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return common::fail(std::string("failed to make the bridge secret: ") + std::strerror(errno));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : random) {
    // High half first, so byte 0x3f becomes "3f".
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  return secret;
}

bool isLaunchSecret(std::string_view given, std::string_view secret) {
  // Equal lengths are what let the loop below index both texts with one counter.
  if (given.size() != secret.size())
    return false;
  // Differing bits are gathered with OR, so a later matching byte cannot clear an earlier
  // mismatch.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

}  // namespace shell
