/*
 * Makes key material for tests: keys in PEM and DER, certificates, SSH keys, RSA keys with wrong
 * numbers, and RSA and AES-GCM ciphertexts, with a temporary folder to write them to. Text comes
 * about in two ways: OpenSSL's PEM writers print into a memory BIO that bioText copies out, or DER
 * bytes go through pemBlock. The wrong RSA keys are taken apart by fieldsOf, changed, and put
 * together again by rsaKeyOfNumbers. rsaKey and ecKey hand out shared keys that they keep, while
 * the other generators make a new key at each call. A failed step throws through check.
 */
#include "tests/support/keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/unique_handle.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"

namespace testsupport {
namespace {

using Params = common::UniqueHandle<OSSL_PARAM, OSSL_PARAM_free>;
using X509Ptr = common::UniqueHandle<X509, X509_free>;

// Throws with the name of the step, so a broken fixture stops the test before the code under test
// sees it. Unlike with assert, the calls written inside the condition run in every build.
void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test key helper: ") + what + " failed");
  }
}

// The BIO only lends its buffer, so the text is copied while the BIO is still alive.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

core::Bio memoryBio() {
  core::Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr, "BIO_new");
  return bio;
}

std::string privateKeyPem(EVP_PKEY* key) {
  core::Bio bio = memoryBio();
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  return bioText(bio.get());
}

// What an i2d function writes (given where to put its DER), as a PEM block.
template <class Encode>
std::string pemOfDer(std::string_view label, const char* what, Encode encode) {
  // A null pointer makes the i2d function allocate the buffer itself. It is copied and given back
  // with OPENSSL_free; a size of zero or less means that encoding failed.
  unsigned char* der = nullptr;
  const int size = encode(&der);
  check(size > 0, what);
  const common::Bytes bytes(der, der + size);
  OPENSSL_free(der);
  return pemBlock(label, bytes);
}

// For key types that need no further parameter. RSA also wants a size and EC a curve name, so
// those keys are generated elsewhere.
core::Pkey generate(const char* type) {
  core::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
  check(key != nullptr, "key generation");
  return key;
}

// OpenSSL allocates the number because bn starts out null, and the returned handle owns that copy.
// A key without the named number, such as a public key asked for d, makes check throw.
core::Bignum number(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  check(EVP_PKEY_get_bn_param(key, name, &bn) == 1, "EVP_PKEY_get_bn_param");
  return core::Bignum(bn);
}

core::Bignum word(unsigned long value) {
  core::Bignum bn(BN_new());
  check(bn && BN_set_word(bn.get(), value) == 1, "BN_set_word");
  return bn;
}

// An RSA key's numbers, the last three being the shortcuts for the Chinese remainder theorem: dmp1
// is d mod p-1, dmq1 is d mod q-1 and iqmp is the inverse of q mod p. With p=61, q=53, n=3233,
// e=17 and d=2753 they are 53, 49 and 38.
struct RsaFields {
  core::Bignum n, e, d, p, q, dmp1, dmq1, iqmp;
};

RsaFields fieldsOf(EVP_PKEY* key) {
  return {
      number(key, OSSL_PKEY_PARAM_RSA_N),         number(key, OSSL_PKEY_PARAM_RSA_E),
      number(key, OSSL_PKEY_PARAM_RSA_D),         number(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
      number(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   number(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
      number(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

// Lends the numbers to rsaKeyOfNumbers and owns the key that comes back, so the fields stay the
// caller's.
std::string pemOfFields(const RsaFields& f) {
  core::Pkey key(rsaKeyOfNumbers({.n = f.n.get(),
                                  .e = f.e.get(),
                                  .d = f.d.get(),
                                  .p = f.p.get(),
                                  .q = f.q.get(),
                                  .exponent1 = f.dmp1.get(),
                                  .exponent2 = f.dmq1.get(),
                                  .coefficient = f.iqmp.get()}));
  return pemBlock("PRIVATE KEY", pkcs8Der(key.get()));
}

void addWord(core::Bignum& bn, unsigned long value) {
  check(BN_add_word(bn.get(), value) == 1, "BN_add_word");
}

}  // namespace

// The caller owns the returned key and must free it. The builder keeps only pointers to the
// numbers until OSSL_PARAM_BLD_to_param copies their values, so they have to stay alive up to
// there.
EVP_PKEY* rsaKeyOfNumbers(const RsaNumbers& numbers) {
  core::ParamBuilder bld(OSSL_PARAM_BLD_new());
  check(bld != nullptr, "OSSL_PARAM_BLD_new");
  const std::pair<const char*, const BIGNUM*> entries[] = {
      {OSSL_PKEY_PARAM_RSA_N, numbers.n},
      {OSSL_PKEY_PARAM_RSA_E, numbers.e},
      {OSSL_PKEY_PARAM_RSA_D, numbers.d},
      {OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.q},
      {OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.exponent1},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.exponent2},
      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.coefficient},
  };
  for (const auto& [name, value] : entries) {
    check(OSSL_PARAM_BLD_push_BN(bld.get(), name, value) == 1, "OSSL_PARAM_BLD_push_BN");
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  core::PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // The order matters: a null params or ctx ends the chain before either is used.
  check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) == 1,
        "EVP_PKEY_fromdata");
  return key;
}

// Generating RSA keys is slow, so each pair of size and index gets one key for the whole run:
// rsaKey(2048, 0) gives the same key every time and rsaKey(2048, 1) another of the same size. The
// cache owns the keys; callers must not free them.
EVP_PKEY* rsaKey(int bits, int index) {
  // Never freed: OpenSSL may already be torn down when statics go.
  static std::mutex mutex;
  static auto* cache = new std::map<std::pair<int, int>, EVP_PKEY*>();
  // Held during generation too, so two threads asking for the same pair cannot both make a key.
  std::lock_guard lock(mutex);
  // A new pair starts as a null entry. If generation fails the entry stays null, and the next call
  // tries again.
  EVP_PKEY*& key = (*cache)[{bits, index}];
  if (key == nullptr) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
    check(key != nullptr, "RSA key generation");
  }
  return key;
}

std::string pkcs8Pem(EVP_PKEY* key) {
  return privateKeyPem(key);
}

// The older form, whose label names the algorithm ("RSA PRIVATE KEY") and whose DER holds the bare
// key without PKCS#8's wrapping.
std::string pkcs1Pem(EVP_PKEY* key) {
  core::Bio bio = memoryBio();
  check(PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                             nullptr) == 1,
        "PEM_write_bio_PrivateKey_traditional");
  return bioText(bio.get());
}

std::string encryptedPkcs8Pem(EVP_PKEY* key, const char* pass) {
  core::Bio bio = memoryBio();
  check(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass,
                                      static_cast<int>(std::strlen(pass)), nullptr, nullptr) == 1,
        "PEM_write_bio_PKCS8PrivateKey");
  return bioText(bio.get());
}

namespace {

using Algorithm = common::UniqueHandle<X509_ALGOR, X509_ALGOR_free>;
using EncryptedInfo = common::UniqueHandle<X509_SIG, X509_SIG_free>;

std::string encryptedPem(const X509_SIG* sig) {
  return pemOfDer("ENCRYPTED PRIVATE KEY", "i2d_X509_SIG",
                  [sig](unsigned char** der) { return i2d_X509_SIG(sig, der); });
}

// An EncryptedPrivateKeyInfo of the scheme around bytes that decrypt to
// nothing.
std::string encryptedJunk(const X509_ALGOR* scheme) {
  EncryptedInfo sig(X509_SIG_new());
  check(sig != nullptr, "X509_SIG_new");
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* data = nullptr;
  // Both pointers lead into sig, so filling them in fills sig, and they must not be freed on their
  // own.
  X509_SIG_getm(sig.get(), &algorithm, &data);
  const unsigned char junk[16] = {};
  // The scheme is copied and stays the caller's. The junk is 16 bytes, one AES block, so its
  // length fits CBC.
  check(X509_ALGOR_copy(algorithm, scheme) == 1 &&
            ASN1_OCTET_STRING_set(data, junk, sizeof junk) == 1,
        "X509_SIG");
  return encryptedPem(sig.get());
}

}  // namespace

// The null salt and IV have OpenSSL draw random ones. No key is derived here, so even a huge round
// count costs nothing until somebody tries to decrypt the result.
std::string encryptedPkcs8WithRounds(int rounds) {
  Algorithm scheme(
      PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), rounds, nullptr, 0, nullptr, NID_hmacWithSHA256));
  check(scheme != nullptr, "PKCS5_pbe2_set_iv");
  return encryptedJunk(scheme.get());
}

std::string encryptedPkcs8WithScrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  // Made with parameters OpenSSL accepts, then given the ones asked for.
  Algorithm scheme(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 2, 1, 1));
  check(scheme != nullptr, "PKCS5_pbe2_set_scrypt");
  // The scrypt numbers sit two layers deep, each layer stored as encoded DER: the scheme's
  // parameter holds a PBE2PARAM, whose key function's parameter holds the SCRYPT_PARAMS. Both are
  // decoded into separate copies, so a change counts only once it is packed back.
  common::UniqueHandle<PBE2PARAM, PBE2PARAM_free> pbes2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
  check(pbes2 != nullptr, "PBE2PARAM");
  common::UniqueHandle<SCRYPT_PARAMS, SCRYPT_PARAMS_free> scrypt(static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)));
  check(scrypt != nullptr, "SCRYPT_PARAMS");
  // The inner layer is packed before the outer one, because the outer encoding takes in the inner
  // bytes as they are at that moment. The other way round, the scheme would keep the old numbers.
  check(ASN1_INTEGER_set_uint64(scrypt->costParameter, n) == 1 &&
            ASN1_INTEGER_set_uint64(scrypt->blockSize, r) == 1 &&
            ASN1_INTEGER_set_uint64(scrypt->parallelizationParameter, p) == 1 &&
            ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), scrypt.get(),
                                    &pbes2->keyfunc->parameter) != nullptr &&
            ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &scheme->parameter) !=
                nullptr,
        "scrypt parameters");
  return encryptedJunk(scheme.get());
}

std::string scryptPkcs8Pem(EVP_PKEY* key, const char* pass) {
  common::UniqueHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
  // N = 16384 with r = 8 makes scrypt use 128 * N * r bytes, which is 16 MiB, for each derivation.
  Algorithm scheme(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1 << 14, 8, 1));
  check(info && scheme, "PKCS5_pbe2_set_scrypt");
  EncryptedInfo sig(
      PKCS8_set0_pbe(pass, static_cast<int>(std::strlen(pass)), info.get(), scheme.get()));
  check(sig != nullptr, "PKCS8_set0_pbe");
  // Released only after the check: on failure the scheme is still this handle's to free, and on
  // success freeing it here as well would free it twice.
  [[maybe_unused]] X509_ALGOR* taken = scheme.release();  // now the encrypted info's
  return encryptedPem(sig.get());
}

std::string ecPkcs8Pem() {
  core::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "EC key generation");
  return privateKeyPem(key.get());
}

std::string ed25519Pkcs8Pem() {
  return privateKeyPem(generate("ED25519").get());
}

std::string x25519Pkcs8Pem() {
  return privateKeyPem(generate("X25519").get());
}

// A self-signed certificate, valid for one hour from now: the subject is also the issuer, and the
// key signs itself. The key must be one that signs a SHA-256 digest, such as RSA or EC.
std::string certificatePem(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Signing comes last because the signature covers all the fields set before it. X509_sign
  // returns the signature's size, hence the test for more than zero.
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("velmora test"), -1,
                                       -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
            X509_sign(cert.get(), key, EVP_sha256()) > 0,
        "certificate");
  core::Bio bio = memoryBio();
  check(PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
  return bioText(bio.get());
}

std::string publicKeyPem(EVP_PKEY* key) {
  core::Bio bio = memoryBio();
  check(PEM_write_bio_PUBKEY(bio.get(), key) == 1, "PEM_write_bio_PUBKEY");
  return bioText(bio.get());
}

// Here the encryption is described in header lines of the PEM text, while encryptedPkcs8Pem puts
// it inside the DER.
std::string encryptedPkcs1Pem(EVP_PKEY* key, const char* pass) {
  core::Bio bio = memoryBio();
  check(PEM_write_bio_PrivateKey_traditional(
            bio.get(), key, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(pass),
            static_cast<int>(std::strlen(pass)), nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey_traditional");
  return bioText(bio.get());
}

// For an RSA key this is the bare modulus and exponent; publicKeyPem wraps them together with an
// algorithm identifier.
std::string pkcs1PublicPem(EVP_PKEY* key) {
  return pemOfDer("RSA PUBLIC KEY", "i2d_PublicKey",
                  [key](unsigned char** der) { return i2d_PublicKey(key, der); });
}

namespace {

// SSH's wire form: 32-bit numbers, big-endian, and strings after their
// length.
void appendSshNumber(common::Bytes& out, std::uint32_t value) {
  // The highest byte goes first: 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void appendSshString(common::Bytes& out, common::ByteView bytes) {
  appendSshNumber(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// An mpint: OpenSSL's MPI form is SSH's.
void appendSshMpint(common::Bytes& out, const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  check(EVP_PKEY_get_bn_param(key, name, &number) == 1, "EVP_PKEY_get_bn_param");
  // The first call only returns the size, the second writes. The form is a four-byte length and
  // then the number, with a zero byte in front when its top bit is set, so that it does not read
  // as negative: 65537 gives 00 00 00 03 01 00 01, and 128 gives 00 00 00 02 00 80.
  common::Bytes mpi(static_cast<std::size_t>(BN_bn2mpi(number, nullptr)));
  BN_bn2mpi(number, mpi.data());
  BN_free(number);
  out.insert(out.end(), mpi.begin(), mpi.end());
}

std::string base64(common::ByteView bytes) {
  // Four characters for every three bytes begun, and one for the zero byte EVP_EncodeBlock adds at
  // the end. Four bytes need 4 * 2 + 1 = 9, cut to 8 afterwards.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Only the type name carries meaning; the 32 bytes after it are filler whatever the type, so this
// is no real key.
common::Bytes sshBlobOfType(std::string_view type) {
  common::Bytes blob;
  appendSshString(blob, asBytes(type));
  appendSshString(blob, common::Bytes(32, 0x42));
  return blob;
}

}  // namespace

std::string sshRsaPublicLine(EVP_PKEY* key) {
  common::Bytes blob;
  // The type stands in the blob as well as at the start of the line, and the exponent comes before
  // the modulus, as SSH orders them.
  appendSshString(blob, asBytes("ssh-rsa"));
  appendSshMpint(blob, key, OSSL_PKEY_PARAM_RSA_E);
  appendSshMpint(blob, key, OSSL_PKEY_PARAM_RSA_N);
  return "ssh-rsa " + base64(blob) + " user@host\n";
}

std::string sshPublicLineOfType(std::string_view type) {
  return std::string(type) + " " + base64(sshBlobOfType(type)) + " user@host\n";
}

std::string openSshPrivatePemOfType(std::string_view type) {
  // The length is given because the magic ends in a zero byte, which a view made from the literal
  // alone would leave out.
  const common::ByteView magic = asBytes(std::string_view("openssh-key-v1\0", 15));
  common::Bytes body(magic.begin(), magic.end());
  appendSshString(body, asBytes("none"));  // cipher
  appendSshString(body, asBytes("none"));  // key derivation
  appendSshString(body, {});               // its options
  appendSshNumber(body, 1);                // keys
  // As many public blobs must follow as the count before them says. The private part is filler, so
  // the type can be read only from this blob.
  appendSshString(body, sshBlobOfType(type));
  appendSshString(body, common::Bytes(64, 0x17));  // the private part
  return pemBlock("OPENSSH PRIVATE KEY", body);
}

// One P-256 key shared by all callers, who must not free it; ecPkcs8Pem makes a new key each time.
EVP_PKEY* ecKey() {
  static std::mutex mutex;
  static EVP_PKEY* key = nullptr;  // never freed, as rsaKey's
  std::lock_guard lock(mutex);
  if (key == nullptr) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "EC key generation");
  }
  return key;
}

common::Bytes pkcs8Der(EVP_PKEY* key) {
  core::Pkcs8Info info(EVP_PKEY2PKCS8(key));
  check(info != nullptr, "EVP_PKEY2PKCS8");
  unsigned char* der = nullptr;
  int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  check(size > 0, "i2d_PKCS8_PRIV_KEY_INFO");
  common::Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::string pemBlock(std::string_view label, common::ByteView der) {
  std::string text = "-----BEGIN " + std::string(label) + "-----\n";
  // 48 bytes make a full line of 64 characters, and the line buffer has one more for the zero
  // byte. As 48 is a multiple of three, padding can appear only on the last line: 100 bytes give
  // lines of 64, 64 and 8 characters. Empty input gives just the two marker lines.
  for (std::size_t pos = 0; pos < der.size(); pos += 48) {
    std::size_t size = std::min<std::size_t>(48, der.size() - pos);
    unsigned char line[65];
    int written = EVP_EncodeBlock(line, der.data() + pos, static_cast<int>(size));
    text.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(written));
    text.push_back('\n');
  }
  return text + "-----END " + std::string(label) + "-----\n";
}

namespace {

// A length below 128 is a single byte. A longer one is 0x80 plus the number of length bytes, then
// those bytes, highest first: 300 is written as 82 01 2c.
common::Bytes derElement(std::uint8_t tag, common::ByteView content) {
  common::Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    common::Bytes length;
    for (std::size_t rest = content.size(); rest != 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(rest));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace

// Takes an unsigned big-endian number. A set top bit would make it negative in DER, so a zero byte
// goes in front: 80 becomes 02 02 00 80. No bytes at all stand for zero, 02 01 00. Leading zeros
// the caller passes are kept.
common::Bytes derInteger(common::ByteView magnitude) {
  common::Bytes content;
  if (magnitude.empty() || (magnitude[0] & 0x80) != 0) {
    content.push_back(0);
  }
  content.insert(content.end(), magnitude.begin(), magnitude.end());
  return derElement(0x02, content);
}

// The elements must already be encoded with tag and length, as they are only joined. An empty list
// gives 30 00.
common::Bytes derSequence(const std::vector<common::Bytes>& elements) {
  common::Bytes content;
  for (const common::Bytes& element : elements) {
    content.insert(content.end(), element.begin(), element.end());
  }
  return derElement(0x30, content);
}

// Puts the integers into the inner sequence in the order given, without adding, counting or
// checking any. This makes keys whose numbers OpenSSL might not build, but the caller must supply
// the whole list, the inner version included.
std::string rawRsaPkcs8Pem(const std::vector<common::Bytes>& integers) {
  std::vector<common::Bytes> numbers;
  for (const common::Bytes& magnitude : integers) {
    numbers.push_back(derInteger(magnitude));
  }
  // AlgorithmIdentifier { rsaEncryption, NULL }
  const common::Bytes algorithm{0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  // The empty integer is the PKCS#8 version, 0; the RSA numbers go inside an octet string after
  // the algorithm.
  const common::Bytes info =
      derSequence({derInteger({}), algorithm, derElement(0x04, derSequence(numbers))});
  return pemBlock("PRIVATE KEY", info);
}

// Only the three shortcut numbers are replaced; n, e, d, p and q stay right, so the key still
// works through its plain exponent.
std::string badCrtPkcs8Pem(EVP_PKEY* key) {
  RsaFields f = fieldsOf(key);
  f.dmp1 = word(3);
  f.dmq1 = word(5);
  f.iqmp = word(7);
  return pemOfFields(f);
}

std::string inconsistentPkcs8Pem(EVP_PKEY* key) {
  RsaFields f = fieldsOf(key);
  // Adding 2 keeps the modulus odd, but it is no longer p times q: with p=61 and q=53, n goes from
  // 3233 to 3235.
  addWord(f.n, 2);
  return pemOfFields(f);
}

std::string wrongExponentPkcs8Pem(EVP_PKEY* key) {
  RsaFields f = fieldsOf(key);
  // d stays odd but no longer undoes e: for p=61, q=53 and e=17, 17 * 2753 leaves 1 when divided
  // by 780, while 17 * 2755 leaves 35. The primes and shortcut numbers still belong to the old d.
  addWord(f.d, 2);
  return pemOfFields(f);
}

// PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key accepts up to 245 bytes of
// message. The padding is random, and the same message encrypts differently each time.
common::Bytes rsaEncrypt(EVP_PKEY* key, common::ByteView message) {
  core::PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t size = 0;
  check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx.get(), nullptr, &size, message.data(), message.size()) == 1,
        "RSA encryption setup");
  common::Bytes out(size);
  check(EVP_PKEY_encrypt(ctx.get(), out.data(), &size, message.data(), message.size()) == 1,
        "RSA encryption");
  out.resize(size);
  return out;
}

// Returns a fresh random nonce, the ciphertext and the tag, in that order. An empty plain text
// gives just nonce and tag.
common::Bytes sealAesGcm(common::ByteView key, common::ByteView plain, common::ByteView aad) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                             : key.size() == 32 ? EVP_aes_256_gcm()
                                                : nullptr;
  check(cipher != nullptr, "AES key size");
  common::Bytes out = randomBytes(core::kNonceSize);
  out.resize(core::kNonceSize + plain.size() + core::kTagSize);
  std::uint8_t* const sealed = out.data() + core::kNonceSize;
  core::CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  check(ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), out.data()) == 1,
        "AES-GCM setup");
  if (!aad.empty()) {
    // The null output marks these bytes as authenticated only. They have to go in before any plain
    // text.
    check(EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad.data(),
                            static_cast<int>(aad.size())) == 1,
          "AES-GCM additional data");
  }
  std::size_t done = 0;
  while (done < plain.size()) {
    // OpenSSL takes lengths as int, so the text goes in pieces of at most 1 MiB; 2.5 MiB takes
    // three.
    int slice = static_cast<int>(std::min<std::size_t>(plain.size() - done, 1 << 20));
    check(EVP_EncryptUpdate(ctx.get(), sealed + done, &written, plain.data() + done, slice) == 1,
          "AES-GCM encryption");
    done += static_cast<std::size_t>(written);
  }
  // The tag exists only after the final call, which adds no bytes in GCM, so it goes right behind
  // the ciphertext.
  check(EVP_EncryptFinal_ex(ctx.get(), sealed + done, &written) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(core::kTagSize),
                                sealed + done) == 1,
        "AES-GCM tag");
  return out;
}

common::Bytes randomBytes(std::size_t size) {
  common::Bytes out(size);
  if (size > 0) {
    check(RAND_bytes(out.data(), static_cast<int>(size)) == 1, "RAND_bytes");
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's, so the pattern
  // must be a writable string and is the folder's path afterwards.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-test-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are dropped because a destructor must not throw.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  return write(name, asBytes(content));
}

std::string TempDir::write(std::string_view name, common::ByteView content) const {
  std::string file = path_ + "/" + std::string(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  // Closing writes out what is still buffered, so a full disk may show only here; the check has to
  // come after it.
  out.close();
  check(static_cast<bool>(out), "writing a fixture file");
  return file;
}

}  // namespace testsupport
