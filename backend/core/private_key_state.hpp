// What a PrivateKey holds: OpenSSL's key. Kept out of private_key.hpp so
// that its users do not see OpenSSL; only the loader and the tests that
// read the key's numbers include it.
#pragma once

#include "backend/core/openssl_handles.hpp"
#include "backend/core/private_key.hpp"

namespace backend {

struct PrivateKey::State {
  Pkey key;
};

}  // namespace backend
