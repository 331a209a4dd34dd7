// The recipient's public half: read from the "PUBLIC KEY" PEM a recipient
// sends, and written out, with the fingerprint people compare aloud.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "common/error.hpp"
#include "common/unique_handle.hpp"

namespace seal {

using PublicKey = common::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;

// Smaller RSA keys are refused for sealing: anything sealed to one stays
// readable to whoever can factor it later.
inline constexpr int kMinimumRsaBits = 2048;

// The file's first PEM block, which must be a "PUBLIC KEY"
// (SubjectPublicKeyInfo) holding an RSA key of at least kMinimumRsaBits.
common::Result<PublicKey> loadPublicKey(const std::string& path);

// The key's public half as "PUBLIC KEY" PEM, LF line ends.
common::Result<std::string> publicKeyPem(EVP_PKEY* key);

// SHA-256 over the public half's DER (SubjectPublicKeyInfo), in lower-case
// hex, in 16 groups of four: "3f0a 9c41 ...".
common::Result<std::string> publicKeyFingerprint(EVP_PKEY* key);

}  // namespace seal
