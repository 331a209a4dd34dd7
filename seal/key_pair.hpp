// A new RSA key pair for a recipient, and the private key's file.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "core/private_key.hpp"

namespace seal {

// The sizes offered; e is always 65537.
bool isOfferedKeySize(int bits);

// Given up with "key generation cancelled" once `stop` is requested.
common::Result<core::PrivateKey> generateRsaKey(int bits, std::stop_token stop = {});

// The key as PKCS #8 PEM: "PRIVATE KEY", or with a passphrase "ENCRYPTED
// PRIVATE KEY" (PBES2: PBKDF2 with HMAC-SHA-256 over 600,000 rounds and a
// 16-byte salt, AES-256-CBC). The text is key material: the caller wipes it
// with OPENSSL_cleanse.
common::Result<std::string> privateKeyPem(EVP_PKEY* key,
                                          std::optional<std::string_view> passphrase);

// Creates the file with mode 0600 (less the umask) and writes the text,
// flushed to disk. An existing file, or a symbolic link in its place, is
// never touched; a file this call made and could not finish is removed.
common::Result<void> createKeyFile(const std::string& path, std::string_view pem);

}  // namespace seal
