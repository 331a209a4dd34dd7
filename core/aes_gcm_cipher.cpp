/*
 * Picks the cipher by key length in bytes, so 32 gives AES-256; OpenSSL owns the result, which
 * must not be freed.
 */
#include "core/aes_gcm_cipher.hpp"

#include "core/error_texts.hpp"

namespace core {

common::Result<const EVP_CIPHER*> aesGcmCipher(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return common::fail(invalidAesKeySizeText(keySize));
  }
}

}  // namespace core
