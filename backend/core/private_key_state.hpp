// What a PrivateKey holds: OpenSSL's key. Kept out of private_key.hpp so
// that its users do not see OpenSSL; only the loader, the key pair's maker
// and the tests that read the key's numbers include it.
#pragma once

#include "backend/core/openssl_handles.hpp"

namespace backend {

struct PrivateKeyState {
  Pkey key;
};

}  // namespace backend
