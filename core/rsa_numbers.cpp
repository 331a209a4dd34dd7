#include "core/rsa_numbers.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <cstdint>

#include "common/unique_handle.hpp"

namespace core {
namespace {

// OpenSSL's own ceiling for RSA operations. Larger keys cost seconds to
// minutes of arithmetic in the checks below and in the decryption.
constexpr std::size_t kMaxModulusBits = 16384;

// The parameter array holds copies of the private numbers, which
// OSSL_PARAM_free (OpenSSL 3.0 has no clearing form) would leave in freed
// memory.
void clearFreeParams(OSSL_PARAM* params) {
  for (OSSL_PARAM* param = params; param != nullptr && param->key != nullptr; ++param) {
    if (param->data != nullptr) {
      OPENSSL_cleanse(param->data, param->data_size);
    }
  }
  OSSL_PARAM_free(params);
}

// Freed with its digits wiped: these are the private numbers.
using ClearedBignum = common::UniqueHandle<BIGNUM, BN_clear_free>;
using Params = common::UniqueHandle<OSSL_PARAM, clearFreeParams>;

// One DER element: its tag and its content.
struct DerElement {
  std::uint8_t tag;
  common::ByteView content;
};

// Takes the element at the start of `der`; nothing when the bytes are none.
std::optional<DerElement> takeDerElement(common::ByteView& der) {
  if (der.size() < 2 || (der[0] & 0x1f) == 0x1f) {
    return std::nullopt;  // too short, or a tag number no RSA key uses
  }
  std::size_t length = der[1];
  std::size_t at = 2;
  if ((length & 0x80) != 0) {
    const std::size_t count = length & 0x7f;
    // Zero is the indefinite length, which DER does not have; four bytes
    // say more than a key file can hold.
    if (count == 0 || count > 4 || der.size() < at + count) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = length << 8 | der[at + i];
    }
    at += count;
  }
  if (length > der.size() - at) {
    return std::nullopt;
  }
  DerElement element{der[0], der.subspan(at, length)};
  der = der.subspan(at + length);
  return element;
}

std::size_t bitLength(common::ByteView magnitude) {
  while (!magnitude.empty() && magnitude.front() == 0) {
    magnitude = magnitude.subspan(1);
  }
  if (magnitude.empty()) {
    return 0;
  }
  std::size_t top = 0;
  for (unsigned byte = magnitude.front(); byte != 0; byte >>= 1) {
    ++top;
  }
  return (magnitude.size() - 1) * 8 + top;
}

ClearedBignum keyNumber(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
    return nullptr;
  }
  BN_set_flags(bn, BN_FLG_CONSTTIME);
  return ClearedBignum(bn);
}

ClearedBignum newNumber() {
  ClearedBignum bn(BN_new());
  if (bn) {
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  }
  return bn;
}

struct RsaNumbers {
  ClearedBignum n, e, d, p, q;
  ClearedBignum dmp1, dmq1, iqmp;
};

bool isPositive(const ClearedBignum& bn) {
  return !BN_is_negative(bn.get()) && !BN_is_zero(bn.get());
}

// The checks of RFC 8017 section 3 that need no primality test: 3 <= e < n,
// 0 < d < n, p and q above 1, n = p*q, and e*d = 1 modulo p-1 and q-1.
bool numbersFitTogether(const RsaNumbers& k, BN_CTX* ctx) {
  if (!isPositive(k.n) || !isPositive(k.e) || !isPositive(k.d) || !isPositive(k.p) ||
      !isPositive(k.q)) {
    return false;
  }
  if (BN_is_one(k.p.get()) || BN_is_one(k.q.get()) || BN_cmp(k.e.get(), k.n.get()) >= 0 ||
      BN_cmp(k.d.get(), k.n.get()) >= 0 || BN_num_bits(k.e.get()) < 2 || BN_is_word(k.e.get(), 2)) {
    return false;
  }
  ClearedBignum product = newNumber(), pMinus1 = newNumber(), qMinus1 = newNumber(),
                ed = newNumber(), rest = newNumber();
  if (!product || !pMinus1 || !qMinus1 || !ed || !rest ||
      BN_mul(product.get(), k.p.get(), k.q.get(), ctx) != 1 ||
      BN_cmp(product.get(), k.n.get()) != 0) {
    return false;
  }
  if (!BN_sub(pMinus1.get(), k.p.get(), BN_value_one()) ||
      !BN_sub(qMinus1.get(), k.q.get(), BN_value_one()) ||
      !BN_mul(ed.get(), k.e.get(), k.d.get(), ctx)) {
    return false;
  }
  for (const ClearedBignum* modulus : {&pMinus1, &qMinus1}) {
    if (!BN_mod(rest.get(), ed.get(), modulus->get(), ctx) || !BN_is_one(rest.get())) {
      return false;
    }
  }
  return true;
}

// Works the CRT values out from d, p and q; a stored set is never trusted,
// as a wrong one still decrypts, only about four times slower. Fails when q
// has no inverse modulo p, that is when p and q share a factor.
bool deriveCrt(RsaNumbers& k, BN_CTX* ctx) {
  ClearedBignum pMinus1 = newNumber(), qMinus1 = newNumber();
  k.dmp1 = newNumber();
  k.dmq1 = newNumber();
  k.iqmp = newNumber();
  if (!pMinus1 || !qMinus1 || !k.dmp1 || !k.dmq1 || !k.iqmp ||
      !BN_sub(pMinus1.get(), k.p.get(), BN_value_one()) ||
      !BN_sub(qMinus1.get(), k.q.get(), BN_value_one())) {
    return false;
  }
  return BN_mod(k.dmp1.get(), k.d.get(), pMinus1.get(), ctx) &&
         BN_mod(k.dmq1.get(), k.d.get(), qMinus1.get(), ctx) &&
         BN_mod_inverse(k.iqmp.get(), k.q.get(), k.p.get(), ctx) != nullptr;
}

common::Result<Pkey> keyFromNumbers(const RsaNumbers& k) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder) {
    return common::fail(kInconsistentRsa);
  }
  const std::pair<const char*, const ClearedBignum*> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, &k.n},
      {OSSL_PKEY_PARAM_RSA_E, &k.e},
      {OSSL_PKEY_PARAM_RSA_D, &k.d},
      {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q},
      {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dmp1},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dmq1},
      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.iqmp},
  };
  for (const auto& [name, value] : fields) {
    if (OSSL_PARAM_BLD_push_BN(builder.get(), name, value->get()) != 1) {
      return common::fail(kInconsistentRsa);
    }
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return common::fail(kInconsistentRsa);
  }
  return Pkey(key);
}

}  // namespace

// Reads the sizes of the RSAPrivateKey's numbers from its DER, before
// anything works with them: a modulus above the ceiling, or a number longer
// than the modulus (which no valid key has), would cost arithmetic on
// numbers of any size the file can hold. Nothing when the key is fine so
// far; the parser then reads it for what it is.
std::optional<const char*> refuseRsaKeyBySize(common::ByteView der) {
  constexpr std::uint8_t kSequence = 0x30;
  constexpr std::uint8_t kInteger = 0x02;
  std::optional<DerElement> key = takeDerElement(der);
  if (!key || key->tag != kSequence) {
    return kMalformedRsa;
  }
  common::ByteView numbers = key->content;
  std::optional<DerElement> version = takeDerElement(numbers);
  if (!version || version->tag != kInteger) {
    return kMalformedRsa;
  }
  // Version 1 is a key of more than two primes, whose parsing multiplies
  // them already.
  if (version->content.size() == 1 && version->content[0] == 1) {
    return kMultiPrime;
  }
  std::optional<DerElement> modulus = takeDerElement(numbers);
  if (!modulus || modulus->tag != kInteger) {
    return kMalformedRsa;
  }
  const std::size_t modulusBits = bitLength(modulus->content);
  if (modulusBits > kMaxModulusBits) {
    return kModulusTooLarge;
  }
  // e, d, p, q, exponent1, exponent2, coefficient
  for (int i = 0; i < 7; ++i) {
    std::optional<DerElement> number = takeDerElement(numbers);
    if (!number || number->tag != kInteger) {
      return kMalformedRsa;
    }
    if (bitLength(number->content) > modulusBits) {
      return kInconsistentRsa;
    }
  }
  return std::nullopt;
}

common::Result<Pkey> rebuildRsaKey(const EVP_PKEY* parsed) {
  RsaNumbers k;
  k.n = keyNumber(parsed, OSSL_PKEY_PARAM_RSA_N);
  k.e = keyNumber(parsed, OSSL_PKEY_PARAM_RSA_E);
  k.d = keyNumber(parsed, OSSL_PKEY_PARAM_RSA_D);
  k.p = keyNumber(parsed, OSSL_PKEY_PARAM_RSA_FACTOR1);
  k.q = keyNumber(parsed, OSSL_PKEY_PARAM_RSA_FACTOR2);
  BnContext ctx(BN_CTX_new());
  if (!ctx || !k.n || !k.e || !k.d || !k.p || !k.q || !numbersFitTogether(k, ctx.get()) ||
      !deriveCrt(k, ctx.get())) {
    return common::fail(kInconsistentRsa);
  }
  return keyFromNumbers(k);
}

}  // namespace core
