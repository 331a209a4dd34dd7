// AES-GCM as the sealed data uses it (its layout is in
// hybrid_zip_format.hpp). The opener and the sender's sealer take their
// cipher from here, so that the two sides cannot drift apart.
#pragma once

#include <openssl/evp.h>

#include <cstddef>

#include "common/error.hpp"

namespace core {

// OpenSSL's AES-GCM for a key of 16, 24 or 32 bytes; "invalid aes key size
// N" for any other.
common::Result<const EVP_CIPHER*> aesGcmCipher(std::size_t keySize);

}  // namespace core
