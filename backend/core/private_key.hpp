#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace backend {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reads the file's first PEM block; accepts only an unencrypted PKCS #8
// RSA key under the label "PRIVATE KEY".
common::Result<PrivateKey> loadPrivateKey(const std::string& path);

// RSAES-PKCS1-v1_5 decryption of the wrapped AES key.
common::Result<common::Bytes> decryptRSA(const PrivateKey& key, common::ByteView wrapped);

}  // namespace backend
