// What a PrivateKey holds: OpenSSL's key. Kept out of private_key.hpp so
// that its users do not see OpenSSL; only the loader, the key pair's maker
// and the tests that read the key's numbers include it.
#pragma once

#include "core/openssl_handles.hpp"

namespace core {

struct PrivateKeyState {
  Pkey key;
};

}  // namespace core
