// A passphrase-protected key (PKCS #8 EncryptedPrivateKeyInfo): what its
// key derivation would cost, looked at before the passphrase is asked for,
// and its decryption.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_handle.hpp"
#include "core/openssl_handles.hpp"

namespace core {

using EncryptedInfo = common::UniqueHandle<X509_SIG, X509_SIG_free>;

// The refusal of a key whose encryption asks for more key derivation than
// is worth waiting for (PBES2 with PBKDF2 or scrypt, or PBES1); other
// schemes are left to OpenSSL.
std::optional<const char*> refuseByCost(const X509_SIG* encrypted);

// The PrivateKeyInfo inside; "wrong passphrase for the private key" when
// the passphrase does not open it, "unsupported private key encryption"
// when OpenSSL cannot undo the encryption.
common::Result<Pkcs8Info> decryptPkcs8(const X509_SIG* encrypted, std::string_view passphrase);

}  // namespace core
