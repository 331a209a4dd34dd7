// What a PrivateKey holds: OpenSSL's key. Kept out of private_key.hpp so
// that its users do not see OpenSSL; only the loader and the tests that
// read the key's numbers include it.
#pragma once

#include <openssl/evp.h>

#include "backend/core/private_key.hpp"
#include "common/unique_handle.hpp"

namespace backend {

using Pkey = common::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;

struct PrivateKey::State {
  Pkey key;
};

}  // namespace backend
