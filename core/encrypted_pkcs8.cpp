#include "core/encrypted_pkcs8.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstdint>

namespace core {
namespace {

constexpr const char* kUnknownEncryption = "unsupported private key encryption";
constexpr const char* kWrongPassphrase = "wrong passphrase for the private key";
constexpr const char* kTooManyRounds =
    "unsupported private key encryption: over 10000000 key derivation rounds";
constexpr const char* kScryptTooCostly =
    "unsupported private key encryption: scrypt cost (N*r*p) over 8388608";

// The rounds of key derivation are the key file's to choose; a huge count
// would keep the process busy for hours once the passphrase is typed. This
// is thousands of times what openssl and ssh-keygen write.
constexpr std::uint64_t kMaxKeyDerivationRounds = 10'000'000;

// scrypt's work grows with N * r * p, and OpenSSL bounds only its memory
// (32 MiB, through N * r and r * p), so a large p alone can ask for an
// hour. This bound takes about as long as the round count's, a few
// seconds; it is 64 times what `openssl pkcs8 -scrypt` writes (N = 2^14,
// r = 8, p = 1).
constexpr std::uint64_t kMaxScryptCost = std::uint64_t{1} << 23;

using Pbe1Parameters = common::UniqueHandle<PBEPARAM, PBEPARAM_free>;
using Pbe2Parameters = common::UniqueHandle<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Parameters = common::UniqueHandle<PBKDF2PARAM, PBKDF2PARAM_free>;
using ScryptParameters = common::UniqueHandle<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;

// Whether the queued errors say that the decrypted bytes did not come out
// as a key: what a wrong passphrase gives (its padding is wrong, or, about
// once in 256, the plaintext is no PrivateKeyInfo). Any other failure is an
// encryption OpenSSL cannot undo.
bool failedAsWrongPassphrase() {
  bool wrong = false;
  while (unsigned long code = ERR_get_error()) {
    if (ERR_GET_LIB(code) == ERR_LIB_PKCS12 &&
        (ERR_GET_REASON(code) == PKCS12_R_PKCS12_CIPHERFINAL_ERROR ||
         ERR_GET_REASON(code) == PKCS12_R_DECODE_ERROR)) {
      wrong = true;
    }
  }
  return wrong;
}

// A count from the key file; nothing when it is negative or does not fit
// in 64 bits.
std::optional<std::uint64_t> countOf(const ASN1_INTEGER* count) {
  std::uint64_t value = 0;
  if (count == nullptr || ASN1_INTEGER_get_uint64(&value, count) != 1) {
    return std::nullopt;
  }
  return value;
}

bool scryptTooCostly(const ASN1_TYPE* parameters) {
  ScryptParameters scrypt(static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameters)));
  if (!scrypt) {
    return false;  // OpenSSL refuses it as it reads it
  }
  std::uint64_t cost = 1;
  for (const ASN1_INTEGER* factor :
       {scrypt->costParameter, scrypt->blockSize, scrypt->parallelizationParameter}) {
    const std::optional<std::uint64_t> value = countOf(factor);
    if (!value || *value > kMaxScryptCost) {
      return true;
    }
    cost *= *value;  // both at most 2^23: no overflow
    if (cost > kMaxScryptCost) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<const char*> refuseByCost(const X509_SIG* encrypted) {
  const X509_ALGOR* scheme = nullptr;
  X509_SIG_get0(encrypted, &scheme, nullptr);
  const ASN1_INTEGER* rounds = nullptr;
  Pbe2Parameters pbes2;
  Pbkdf2Parameters pbkdf2;
  Pbe1Parameters pbes1;
  if (OBJ_obj2nid(scheme->algorithm) == NID_pbes2) {
    pbes2.reset(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
    const int function = pbes2 ? OBJ_obj2nid(pbes2->keyfunc->algorithm) : NID_undef;
    if (function == NID_id_scrypt) {
      return scryptTooCostly(pbes2->keyfunc->parameter) ? std::optional(kScryptTooCostly)
                                                        : std::nullopt;
    }
    if (function == NID_id_pbkdf2) {
      pbkdf2.reset(static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
      rounds = pbkdf2 ? pbkdf2->iter : nullptr;
    }
  } else {
    pbes1.reset(static_cast<PBEPARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), scheme->parameter)));
    rounds = pbes1 ? pbes1->iter : nullptr;
  }
  if (rounds != nullptr) {
    // A count that is negative or does not fit is refused too.
    const std::optional<std::uint64_t> count = countOf(rounds);
    if (!count || *count > kMaxKeyDerivationRounds) {
      return kTooManyRounds;
    }
  }
  return std::nullopt;
}

common::Result<Pkcs8Info> decryptPkcs8(const X509_SIG* encrypted, std::string_view passphrase) {
  if (passphrase.size() > INT_MAX) {
    return common::fail(kWrongPassphrase);
  }
  // OpenSSL wipes the decrypted PrivateKeyInfo's DER itself, and the key
  // bytes inside the info when it is freed.
  Pkcs8Info info(PKCS8_decrypt(encrypted, passphrase.data(), static_cast<int>(passphrase.size())));
  if (!info) {
    return common::fail(failedAsWrongPassphrase() ? kWrongPassphrase : kUnknownEncryption);
  }
  return info;
}

}  // namespace core
