#include "cli/passphrase_source.hpp"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "cli/secret_line.hpp"
#include "cli/secret_prompt.hpp"
#include "common/terminal_text.hpp"
#include "common/unique_fd.hpp"
#include "core/error_texts.hpp"

namespace cli {
namespace {

// A descriptor number as --passphrase-fd takes it: digits only.
std::optional<int> descriptorNumber(std::string_view text) {
  int fd = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || fd < 0) {
    return std::nullopt;
  }
  return fd;
}

// Opening is the whole test; the temporary closes the descriptor again at once.
bool hasTerminal() {
  return static_cast<bool>(common::UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)));
}

}  // namespace

common::Result<std::string> readSecretFromDescriptor(int fd) {
  const std::string name = "passphrase from descriptor " + std::to_string(fd);
  return readSecretLine({.fd = fd, .name = name});
}

Option passphraseFdOption(std::optional<int>& fd) {
  return {.longName = "passphrase-fd",
          .needs = "a descriptor number",
          .take = [&fd](std::string_view value) -> common::Result<void> {
            fd = descriptorNumber(value);
            if (!fd) {
              return common::fail("invalid descriptor for --passphrase-fd: " + std::string(value));
            }
            return {};
          }};
}

PassphraseDescriptor passphraseDescriptor(int fd) {
  // F_GETFD reads nothing from the descriptor and fails only if it is not open.
  return {fd, ::fcntl(fd, F_GETFD) == -1 ? errno : 0};
}

common::Result<std::string> readSecretFromDescriptor(const PassphraseDescriptor& descriptor) {
  if (descriptor.closedError != 0) {
    return common::fail(common::systemError("read passphrase from descriptor",
                                            std::to_string(descriptor.fd), descriptor.closedError));
  }
  return readSecretFromDescriptor(descriptor.fd);
}

core::PassphraseSource passphraseSource(std::optional<PassphraseDescriptor> descriptor,
                                        const std::string& keyPath, std::stop_token stop) {
  if (descriptor) {
    return [descriptor = *descriptor] { return readSecretFromDescriptor(descriptor); };
  }
  if (!hasTerminal()) {
    return {};
  }
  return [prompt = "Passphrase for " + common::escapeControlCharacters(keyPath) + ": ", stop] {
    common::Result<std::string> secret = readSecretFromTerminal(prompt, stop);
    if (!secret && stop.stop_requested()) {
      return common::Result<std::string>(common::fail(std::string(core::kCancelledText)));
    }
    return secret;
  };
}

}  // namespace cli
