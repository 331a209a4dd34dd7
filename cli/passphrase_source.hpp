// Where velmora-decrypt and velmora-keygen get the passphrase of a
// passphrase-protected key: the descriptor given with --passphrase-fd, else
// the person at the terminal, else nowhere.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cli/arguments.hpp"
#include "common/error.hpp"
#include "core/private_key.hpp"

namespace cli {

// The first line read from `fd`, without its line end (LF or CRLF), as
// scripts hand a passphrase over. The caller wipes it once used.
common::Result<std::string> readSecretFromDescriptor(int fd);

// A --passphrase-fd descriptor, looked at when the options are read, before
// the tool opens descriptors of its own: one of those could otherwise take
// the number of a descriptor that was not open, and the passphrase would be
// read from it.
struct PassphraseDescriptor {
  int fd;
  int closedError;  // errno when `fd` was not open, else 0
};
PassphraseDescriptor passphraseDescriptor(int fd);

// --passphrase-fd N (or =N), N a descriptor number, kept in `fd`.
Option passphraseFdOption(std::optional<int>& fd);

// The first line read from the descriptor, or the error of one that was
// not open.
common::Result<std::string> readSecretFromDescriptor(const PassphraseDescriptor& descriptor);

// Asked only once the key file turns out to need it. Empty when there is
// neither a descriptor nor a terminal: such a key is then refused like any
// key of the wrong kind. A stop while the terminal is being waited for
// ends the asking with the text of a cancelled decryption.
core::PassphraseSource passphraseSource(std::optional<PassphraseDescriptor> descriptor,
                                        const std::string& keyPath, std::stop_token stop);

}  // namespace cli
