// Where velmora-decrypt gets the passphrase of a passphrase-protected key:
// the descriptor given with --passphrase-fd, else the person at the
// terminal, else nowhere.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "backend/decryptor/private_key.hpp"
#include "common/error.hpp"

namespace cli {

// The first line read from `fd`, without its line end (LF or CRLF), as
// scripts hand a passphrase over. The caller wipes it once used.
common::Result<std::string> readSecretFromDescriptor(int fd);

// Asked only once the key file turns out to need it. Empty when there is
// neither a descriptor nor a terminal: such a key is then refused like any
// key of the wrong kind. A stop while the terminal is being waited for
// ends the asking with the text of a cancelled decryption.
backend::PassphraseSource passphraseSource(std::optional<int> fd, const std::string& keyPath,
                                           std::stop_token stop);

}  // namespace cli
