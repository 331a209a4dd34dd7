// The numbers of an RSA private key, checked before a key is made of them:
// their sizes, read from the DER before anything works with them, and how
// they fit together once parsed. The key is rebuilt from n, e, d, p and q
// alone, its CRT values worked out afresh.
#pragma once

#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/openssl_handles.hpp"

namespace core {

inline constexpr const char* kMalformedRsa = "damaged private key: malformed rsa key";
inline constexpr const char* kInconsistentRsa = "damaged private key: inconsistent rsa values";
inline constexpr const char* kModulusTooLarge = "unsupported private key: modulus over 16384 bits";
inline constexpr const char* kMultiPrime = "unsupported private key: more than two primes";

// The refusal of an RSAPrivateKey by the sizes of its numbers in `der`: a
// modulus above OpenSSL's ceiling, a number longer than the modulus, more
// than two primes, or DER that does not read as the numbers. Nothing when
// the key is fine so far; the parser then reads it for what it is.
std::optional<const char*> refuseRsaKeyBySize(common::ByteView der);

// The parsed key rebuilt from n, e, d, p and q, after checking that they
// fit together; kInconsistentRsa when they do not.
common::Result<Pkey> rebuildRsaKey(const EVP_PKEY* parsed);

}  // namespace core
