// Where the Decryptor meets the shell: the operations the bridge publishes
// to the page, by the names the page calls them. Included by whatever binds
// the service; the rest of the program sees only decryptor.hpp.
#pragma once

#include <tuple>

#include "decryptor/decryptor.hpp"
#include "shell/core/bridge.hpp"

namespace core {

constexpr auto Decryptor::boundMethods() {
  return std::make_tuple(shell::method("DecryptHybridZip", &Decryptor::DecryptHybridZip),
                         shell::method("SelectEncryptedFile", &Decryptor::SelectEncryptedFile),
                         shell::method("SelectOutputDirectory", &Decryptor::SelectOutputDirectory),
                         shell::method("SelectPrivateKeyFile", &Decryptor::SelectPrivateKeyFile));
}

}  // namespace core
