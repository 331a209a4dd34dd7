#include "backend/core/private_key.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "backend/core/pem.hpp"
#include "common/unique_fd.hpp"

namespace backend {
namespace {

constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
constexpr const char* kInvalidFormat = "invalid private key format";
constexpr const char* kInvalidRsaKey = "invalid rsa private key";

// A PEM key is a few KiB; the bound only keeps /dev/zero or a stray huge
// file from taking all memory.
constexpr std::size_t kMaxKeyFileSize = std::size_t{16} << 20;

struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;

struct BnClearFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BnClearFree>;

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;

struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Wipes key material from memory before it is given back.
template <class Buffer>
struct Wiper {
  Buffer& buffer;
  ~Wiper() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};

// The reason text of the earliest queued OpenSSL error, which names the
// actual fault (later entries only say where it was found). EVP_PKCS82PKEY
// first tries the decoder framework and then the older parser, so a decoder
// entry ("unsupported") only says that the first attempt gave up: the older
// parser's own entries come after it and tell more. The queue is emptied so
// that nothing stale reaches the next call on this thread.
std::string takeOpenSslError(std::string_view fallback) {
  unsigned long chosen = 0;
  unsigned long decoderError = 0;
  while (unsigned long code = ERR_get_error()) {
    if (ERR_GET_LIB(code) == ERR_LIB_OSSL_DECODER) {
      decoderError = decoderError != 0 ? decoderError : code;
    } else if (chosen == 0) {
      chosen = code;
    }
  }
  const char* reason = ERR_reason_error_string(chosen != 0 ? chosen : decoderError);
  std::string text = reason != nullptr ? reason : std::string(fallback);
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

common::Result<std::string> readWholeFile(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  std::string content(room, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == content.size()) {
      if (size > kMaxKeyFileSize) {
        OPENSSL_cleanse(content.data(), size);
        return common::fail(common::systemError("read", path, EFBIG));
      }
      content.resize(std::min(2 * content.size(), kMaxKeyFileSize + 1));
    }
    ssize_t got = ::read(fd.get(), content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      int saved = errno;
      OPENSSL_cleanse(content.data(), size);
      return common::fail(common::systemError("read", path, saved));
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  content.resize(size);
  return content;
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

common::Result<PrivateKey> keyFromNumbers(const RsaNumbers& k) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder) {
    return common::fail(takeOpenSslError(kInvalidRsaKey));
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
      return common::fail(takeOpenSslError(kInvalidRsaKey));
    }
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return common::fail(takeOpenSslError(kInvalidRsaKey));
  }
  return PrivateKey(key);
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
  BnCtx ctx(BN_CTX_new());
  if (!ctx || !k.n || !k.e || !k.d || !k.p || !k.q || !numbersFitTogether(k, ctx.get()) ||
      !deriveCrt(k, ctx.get())) {
    ERR_clear_error();
    return common::fail(kInvalidRsaKey);
  }
  return keyFromNumbers(k);
}

common::Result<PrivateKey> parsePkcs8(const common::Bytes& der) {
  const unsigned char* cursor = der.data();
  Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) {
    return common::fail(takeOpenSslError("invalid pkcs8 private key"));
  }
  // DER has one encoding per value: bytes after it mean the body is not
  // the PrivateKeyInfo it claims to be.
  if (cursor != der.data() + der.size()) {
    return common::fail("trailing data after pkcs8 private key");
  }
  PrivateKey parsed(EVP_PKCS82PKEY(info.get()));
  if (!parsed) {
    return common::fail(takeOpenSslError("invalid pkcs8 private key"));
  }
  // RSA-PSS keys are refused here too: they may only sign.
  if (EVP_PKEY_is_a(parsed.get(), "RSA") != 1) {
    ERR_clear_error();
    return common::fail(kInvalidFormat);
  }
  return rebuildRsaKey(parsed.get());
}

}  // namespace

common::Result<PrivateKey> loadPrivateKey(const std::string& path) {
  common::Result<std::string> content = readWholeFile(path);
  if (!content) {
    return common::fail(content.error());
  }
  Wiper<std::string> wipeContent{*content};
  std::optional<PemBlock> block = findFirstPemBlock(*content);
  if (!block || block->label != kPrivateKeyLabel) {
    return common::fail(kInvalidFormat);
  }
  Wiper<common::Bytes> wipeBody{block->body};
  ERR_clear_error();
  return parsePkcs8(block->body);
}

common::Result<common::Bytes> decryptRSA(const PrivateKey& key, common::ByteView wrapped) {
  if (!key) {
    return common::fail("no private key");
  }
  ERR_clear_error();
  // A context of its own per call: contexts are not safe to share between
  // threads, and two decryptions may run at once.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return common::fail(takeOpenSslError("rsa decryption failed"));
  }
  // OpenSSL 3.2 and later answer a bad padding with a random message instead
  // of an error unless told not to; a wrong key must be reported. Older
  // versions do not know the switch and always report, so its failure is
  // of no concern.
  if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") <= 0) {
    ERR_clear_error();
  }
  std::size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, wrapped.data(), wrapped.size()) != 1) {
    return common::fail(takeOpenSslError("rsa decryption failed"));
  }
  common::Bytes message(size);
  if (EVP_PKEY_decrypt(ctx.get(), message.data(), &size, wrapped.data(), wrapped.size()) != 1) {
    return common::fail(takeOpenSslError("rsa decryption failed"));
  }
  message.resize(size);
  return message;
}

}  // namespace backend
