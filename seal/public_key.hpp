// The recipient's public half: read from the forms a sender gets it in,
// and written out, with the fingerprint people compare aloud.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_handle.hpp"

namespace seal {

using PublicKey = common::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;

// Smaller RSA keys are refused for sealing: anything sealed to one stays
// readable to whoever can factor it later.
inline constexpr int kMinimumRsaBits = 2048;

// Given for a file that holds no public key in a form taken here.
inline constexpr std::string_view kInvalidPublicKeyFormatText = "invalid public key format";

// Whom a package is sealed for: an RSA public key and, when it came in a
// certificate, the certificate's subject (RFC 2253 form).
struct Recipient {
  PublicKey key;
  std::optional<std::string> certificateSubject;
};

// The key file's bytes, read once; at most 1 MiB.
common::Result<std::string> readPublicKeyFile(const std::string& path);

// The RSA key, of at least kMinimumRsaBits, in the bytes of the key file
// `path`: its first PEM block, "PUBLIC KEY" (SubjectPublicKeyInfo, as
// velmora-keygen prints it), "RSA PUBLIC KEY" (PKCS #1) or a certificate
// ("CERTIFICATE", "TRUSTED CERTIFICATE"); or, with no PEM block, the one
// OpenSSH public key of an id_rsa.pub or authorized_keys file or of an
// RFC 4716 block. A key of another algorithm is refused with a reason that
// names it; anything else with kInvalidPublicKeyFormatText.
common::Result<Recipient> parseRecipient(std::string_view text, const std::string& path);

// The key's public half as "PUBLIC KEY" PEM, LF line ends.
common::Result<std::string> publicKeyPem(EVP_PKEY* key);

// SHA-256 over the public half's DER (SubjectPublicKeyInfo), in lower-case
// hex, in 16 groups of four: "3f0a 9c41 ...".
common::Result<std::string> publicKeyFingerprint(EVP_PKEY* key);

}  // namespace seal
