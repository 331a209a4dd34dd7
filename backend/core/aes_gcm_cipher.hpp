// AES-GCM as the sealed data uses it: a 12-byte nonce before the
// ciphertext, the 16-byte tag after it, no additional data. The opener,
// the sliced opener and the sender's sealer take their sizes and their
// cipher from here, so that the two sides cannot drift apart.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "common/error.hpp"

namespace backend {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// One GCM message holds at most 2^39 - 256 bits; the 32-bit block counter
// would wrap beyond it (and counter mode would carry into the nonce where
// GCM does not), so OpenSSL stops there too.
inline constexpr std::uint64_t kGcmMaxCiphertext = (std::uint64_t{1} << 36) - 32;

// OpenSSL's AES-GCM for a key of 16, 24 or 32 bytes; "invalid aes key size
// N" for any other.
common::Result<const EVP_CIPHER*> aesGcmCipher(std::size_t keySize);

}  // namespace backend
