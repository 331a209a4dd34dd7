#include "backend/core/private_key.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "backend/core/openssl_handles.hpp"
#include "backend/core/pem.hpp"
#include "backend/core/private_key_state.hpp"
#include "backend/core/wiped_bytes.hpp"
#include "common/retry_interrupted.hpp"
#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"

namespace backend {
namespace {

constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
constexpr std::string_view kEncryptedKeyLabel = "ENCRYPTED PRIVATE KEY";

// What the key file's own faults are called: the file is damaged, or holds
// a key this program does not work with. OpenSSL's reason texts are not
// passed on: they name its internals ("wrong tag", "too long").
constexpr const char* kNotPkcs8 = "damaged private key: not a valid pkcs #8 structure";
constexpr const char* kTrailingData = "damaged private key: trailing data after the key";
constexpr const char* kMalformedRsa = "damaged private key: malformed rsa key";
constexpr const char* kInconsistentRsa = "damaged private key: inconsistent rsa values";
constexpr const char* kModulusTooLarge = "unsupported private key: modulus over 16384 bits";
constexpr const char* kMultiPrime = "unsupported private key: more than two primes";
constexpr const char* kUnknownAlgorithm = "unsupported private key algorithm";
constexpr const char* kUnknownEncryption = "unsupported private key encryption";
constexpr const char* kWrongPassphrase = "wrong passphrase for the private key";
constexpr const char* kTooManyRounds =
    "unsupported private key encryption: over 10000000 key derivation rounds";
constexpr const char* kScryptTooCostly =
    "unsupported private key encryption: scrypt cost (N*r*p) over 8388608";
// Whichever check fails, a wrong key, a bad padding or a bad length: a
// text that differed by the check would tell whoever made the wrapped key
// which one failed, and so something about the private key.
constexpr const char* kRsaFailed =
    "rsa decryption failed: the private key does not match this package";

// A PEM key is a few KiB; the bound only keeps /dev/zero or a stray huge
// file from taking all memory.
constexpr std::size_t kMaxKeyFileSize = std::size_t{16} << 20;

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

// OpenSSL's own ceiling for RSA operations. Larger keys cost seconds to
// minutes of arithmetic in the checks below and in the decryption.
constexpr std::size_t kMaxModulusBits = 16384;

using EncryptedInfo = common::UniqueHandle<X509_SIG, X509_SIG_free>;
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

using Bignum = common::UniqueHandle<BIGNUM, BN_clear_free>;
using Params = common::UniqueHandle<OSSL_PARAM, clearFreeParams>;
using Pbe1Parameters = common::UniqueHandle<PBEPARAM, PBEPARAM_free>;
using Pbe2Parameters = common::UniqueHandle<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Parameters = common::UniqueHandle<PBKDF2PARAM, PBKDF2PARAM_free>;
using ScryptParameters = common::UniqueHandle<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;

// Wipes a passphrase before its memory is given back.
struct PassphraseWiper {
  std::string& passphrase;
  ~PassphraseWiper() { OPENSSL_cleanse(passphrase.data(), passphrase.size()); }
};

common::Result<WipedBytes> readWholeFile(const std::string& path) {
  common::UniqueFd fd(
      common::retryInterrupted([&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  // Sized to the file plus one byte, so that a key file is read in one
  // call and the next sees its end; other files (a pipe) grow the buffer as
  // needed, up to the bound and one byte past it, which tells a file that is
  // too large.
  struct stat info {};
  std::size_t room = 64 * 1024;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    room = static_cast<std::size_t>(
               std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kMaxKeyFileSize)) +
           1;
  }
  WipedBytes content(room);
  std::size_t size = 0;
  for (;;) {
    if (size == content.size()) {
      if (size > kMaxKeyFileSize) {
        return common::fail(common::systemError("read", path, EFBIG));
      }
      content.resize(std::min(2 * content.size(), kMaxKeyFileSize + 1));
    }
    ssize_t got = ::read(fd.get(), content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", path, errno));
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  content.resize(size);
  return content;
}

std::string_view asText(const WipedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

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

// Reads the sizes of the RSAPrivateKey's numbers from its DER, before
// anything works with them: a modulus above the ceiling, or a number longer
// than the modulus (which no valid key has), would cost arithmetic on
// numbers of any size the file can hold. Nothing when the key is fine so
// far; the parser then reads it for what it is.
std::optional<const char*> refuseBySize(common::ByteView der) {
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

Bignum keyNumber(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
    return nullptr;
  }
  BN_set_flags(bn, BN_FLG_CONSTTIME);
  return Bignum(bn);
}

Bignum newNumber() {
  Bignum bn(BN_new());
  if (bn) {
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  }
  return bn;
}

struct RsaNumbers {
  Bignum n, e, d, p, q;
  Bignum dmp1, dmq1, iqmp;
};

bool isPositive(const Bignum& bn) {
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
  Bignum product = newNumber(), pMinus1 = newNumber(), qMinus1 = newNumber(), ed = newNumber(),
         rest = newNumber();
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
  for (const Bignum* modulus : {&pMinus1, &qMinus1}) {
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
  Bignum pMinus1 = newNumber(), qMinus1 = newNumber();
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

PrivateKey wrap(EVP_PKEY* key) {
  return PrivateKey(std::make_unique<PrivateKey::State>(PrivateKey::State{Pkey(key)}));
}

common::Result<PrivateKey> keyFromNumbers(const RsaNumbers& k) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder) {
    return common::fail(kInconsistentRsa);
  }
  const std::pair<const char*, const Bignum*> fields[] = {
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
  return wrap(key);
}

// Rebuilds the parsed key from n, e, d, p and q alone, after checking that
// they fit together.
common::Result<PrivateKey> rebuildRsaKey(const EVP_PKEY* parsed) {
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

// The key in a PrivateKeyInfo, parsed or decrypted already.
common::Result<PrivateKey> keyFromInfo(const PKCS8_PRIV_KEY_INFO* info) {
  const ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* key = nullptr;
  int keyLength = 0;
  if (PKCS8_pkey_get0(&algorithm, &key, &keyLength, nullptr, info) != 1) {
    return common::fail(kNotPkcs8);
  }
  const bool rsa = OBJ_obj2nid(algorithm) == NID_rsaEncryption;
  if (rsa) {
    if (auto refused = refuseBySize({key, static_cast<std::size_t>(std::max(keyLength, 0))})) {
      return common::fail(*refused);
    }
  }
  Pkey parsed(EVP_PKCS82PKEY(info));
  if (!parsed) {
    return common::fail(rsa ? kMalformedRsa : kUnknownAlgorithm);
  }
  // RSA-PSS keys are refused here too: they may only sign.
  if (EVP_PKEY_is_a(parsed.get(), "RSA") != 1) {
    return common::fail(std::string(kInvalidKeyFormatText));
  }
  return rebuildRsaKey(parsed.get());
}

common::Result<PrivateKey> parsePkcs8(const WipedBytes& der) {
  const unsigned char* cursor = der.data();
  Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) {
    return common::fail(kNotPkcs8);
  }
  // DER has one encoding per value: bytes after it mean the body is not
  // the PrivateKeyInfo it claims to be.
  if (cursor != der.data() + der.size()) {
    return common::fail(kTrailingData);
  }
  return keyFromInfo(info.get());
}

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

// The refusal of a key whose encryption asks for more key derivation than
// is worth waiting for (PBES2 with PBKDF2 or scrypt, or PBES1), before
// the passphrase is asked for; other schemes are left to OpenSSL.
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

common::Result<PrivateKey> parseEncryptedPkcs8(const WipedBytes& der,
                                               const PassphraseSource& source) {
  const unsigned char* cursor = der.data();
  EncryptedInfo encrypted(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!encrypted) {
    return common::fail(kNotPkcs8);
  }
  if (cursor != der.data() + der.size()) {
    return common::fail(kTrailingData);
  }
  if (const std::optional<const char*> refused = refuseByCost(encrypted.get())) {
    return common::fail(*refused);
  }
  common::Result<std::string> passphrase = source();
  if (!passphrase) {
    return common::fail(passphrase.error());
  }
  PassphraseWiper wipe{*passphrase};
  if (passphrase->size() > INT_MAX) {
    return common::fail(kWrongPassphrase);
  }
  // OpenSSL wipes the decrypted PrivateKeyInfo's DER itself, and the key
  // bytes inside the info when it is freed.
  Pkcs8Info info(
      PKCS8_decrypt(encrypted.get(), passphrase->data(), static_cast<int>(passphrase->size())));
  if (!info) {
    return common::fail(failedAsWrongPassphrase() ? kWrongPassphrase : kUnknownEncryption);
  }
  return keyFromInfo(info.get());
}

}  // namespace

PrivateKey::PrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;

common::Result<PrivateKey> loadPrivateKey(const std::string& path,
                                          const PassphraseSource& passphrase,
                                          const KeyKindReport& refusedKind) {
  common::Result<WipedBytes> content = readWholeFile(path);
  if (!content) {
    return common::fail(content.error());
  }
  std::optional<PemBlock> block = findFirstPemBlock(asText(*content));
  ERR_clear_error();
  common::Result<PrivateKey> key = common::fail(std::string(kInvalidKeyFormatText));
  if (block && block->label == kPrivateKeyLabel) {
    key = parsePkcs8(block->body);
  } else if (block && block->label == kEncryptedKeyLabel && passphrase) {
    key = parseEncryptedPkcs8(block->body, passphrase);
  }
  if (!key && refusedKind && key.error().message() == kInvalidKeyFormatText) {
    refusedKind(describeKeyText(asText(*content)));
  }
  // Nothing stale may reach the next call on this thread.
  ERR_clear_error();
  return key;
}

common::Result<WipedBytes> decryptRSA(const PrivateKey& key, common::ByteView wrapped) {
  // A context of its own per call: contexts are not safe to share between
  // threads, and two decryptions may run at once.
  PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.state().key.get(), nullptr));
  bool ready = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  // OpenSSL 3.2 and later answer a bad padding with a random message instead
  // of an error unless told not to; a wrong key must be reported. Older
  // versions do not know the switch and always report, so its failure is
  // of no concern.
  if (ready) {
    EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
  }
  std::size_t size = 0;
  WipedBytes message;
  ready = ready && EVP_PKEY_decrypt(ctx.get(), nullptr, &size, wrapped.data(), wrapped.size()) == 1;
  if (ready) {
    message.resize(size);
    ready = EVP_PKEY_decrypt(ctx.get(), message.data(), &size, wrapped.data(), wrapped.size()) == 1;
  }
  ERR_clear_error();
  if (!ready) {
    return common::fail(kRsaFailed);
  }
  message.resize(size);
  return message;
}

}  // namespace backend
