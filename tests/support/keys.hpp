// Key material and sealed data for tests, made with OpenSSL at test time,
// plus a temporary directory to put fixture files in. Helpers throw
// std::runtime_error when OpenSSL refuses, which fails the calling test.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace testsupport {

// An RSA key pair of the given size (512 and up), made once per process,
// size and index and kept to its end: key generation is slow. Owned by the
// cache. Other indexes give other keys of the same size ("the wrong key").
EVP_PKEY* rsaKey(int bits, int index = 0);

// PEM texts of a key.
std::string pkcs8Pem(EVP_PKEY* key);                             // "PRIVATE KEY"
std::string pkcs1Pem(EVP_PKEY* key);                             // "RSA PRIVATE KEY"
std::string encryptedPkcs8Pem(EVP_PKEY* key, const char* pass);  // "ENCRYPTED PRIVATE KEY"
// An "ENCRYPTED PRIVATE KEY" whose PBES2 parameters ask for `rounds` of
// PBKDF2, around bytes that are no encrypted key: made without running the
// key derivation.
std::string encryptedPkcs8WithRounds(int rounds);
// The same with scrypt at N, r and p; any values, even those OpenSSL
// would refuse to make a key with.
std::string encryptedPkcs8WithScrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p);
// A real one, encrypted with scrypt at `openssl pkcs8 -scrypt`'s N = 2^14,
// r = 8, p = 1.
std::string scryptPkcs8Pem(EVP_PKEY* key, const char* pass);
std::string ecPkcs8Pem();                   // a new P-256 key as "PRIVATE KEY"
std::string ed25519Pkcs8Pem();              // a new Ed25519 key as "PRIVATE KEY"
std::string x25519Pkcs8Pem();               // a new X25519 key as "PRIVATE KEY"
std::string certificatePem(EVP_PKEY* key);  // a self-signed "CERTIFICATE"
std::string publicKeyPem(EVP_PKEY* key);    // the public half as "PUBLIC KEY"
// An "RSA PRIVATE KEY" encrypted with a passphrase, as openssl's
// traditional form has it: "Proc-Type: 4,ENCRYPTED" and "DEK-Info" headers.
std::string encryptedPkcs1Pem(EVP_PKEY* key, const char* pass);
std::string pkcs1PublicPem(EVP_PKEY* key);  // the public half as "RSA PUBLIC KEY"
// The public half as ssh-keygen writes it into NAME.pub: "ssh-rsa AAAA...
// user@host", one line.
std::string sshRsaPublicLine(EVP_PKEY* key);
// An OpenSSH key line or an "OPENSSH PRIVATE KEY" (openssh-key-v1, not
// encrypted) whose public half is of `type`, with made-up key bytes: enough
// to be named, not to be used.
std::string sshPublicLineOfType(std::string_view type);
std::string openSshPrivatePemOfType(std::string_view type);
// A P-256 key, made once per process and kept to its end, as rsaKey.
EVP_PKEY* ecKey();

// DER of a PKCS #8 PrivateKeyInfo.
common::Bytes pkcs8Der(EVP_PKEY* key);
// Wraps DER into a PEM block with the given label, 64 columns, LF line ends.
std::string pemBlock(std::string_view label, common::ByteView der);

// The key's n, e, d, p and q with exponent1, exponent2 and coefficient
// replaced by wrong values: still decrypts, as "PRIVATE KEY" PEM.
std::string badCrtPkcs8Pem(EVP_PKEY* key);
// The key with n one prime step off p*q (n + 2), as "PRIVATE KEY" PEM.
std::string inconsistentPkcs8Pem(EVP_PKEY* key);
// The key with d + 2, so that e*d is not 1 modulo p-1, as "PRIVATE KEY" PEM.
std::string wrongExponentPkcs8Pem(EVP_PKEY* key);

// DER, as it is written: an INTEGER of the big-endian magnitude given (a
// zero byte put in front when its top bit is set), and a SEQUENCE around
// elements already encoded.
common::Bytes derInteger(common::ByteView magnitude);
common::Bytes derSequence(const std::vector<common::Bytes>& elements);
// A "PRIVATE KEY" PEM whose PrivateKeyInfo says rsaEncryption and holds the
// RSAPrivateKey SEQUENCE made of these INTEGER magnitudes (version, n, e, d,
// p, q, exponent1, exponent2, coefficient, or any other list): nothing is
// checked, so keys of any size and any inconsistency can be made at once.
std::string rawRsaPkcs8Pem(const std::vector<common::Bytes>& integers);

// The RSA key made of these numbers as they are: OpenSSL checks none of
// them on import, so a faulty key is made as easily as a sound one, and
// numbers from a fixed seed give the same key every time. The caller frees
// it; a refused import throws.
struct RsaNumbers {
  const BIGNUM* n;
  const BIGNUM* e;
  const BIGNUM* d;
  const BIGNUM* p;
  const BIGNUM* q;
  const BIGNUM* exponent1;    // d mod (p - 1)
  const BIGNUM* exponent2;    // d mod (q - 1)
  const BIGNUM* coefficient;  // q^-1 mod p
};
EVP_PKEY* rsaKeyOfNumbers(const RsaNumbers& numbers);

// RSAES-PKCS1-v1_5 encryption with the key's public half.
common::Bytes rsaEncrypt(EVP_PKEY* key, common::ByteView message);

// AES-GCM: nonce (12 random bytes) || ciphertext || tag (16 bytes). The key
// must be 16, 24 or 32 bytes long.
common::Bytes sealAesGcm(common::ByteView key, common::ByteView plain, common::ByteView aad = {});

common::Bytes randomBytes(std::size_t size);

inline common::ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fresh directory under $TMPDIR (or /tmp), removed with its content when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes the file name (relative to the directory) and returns its path.
  std::string write(std::string_view name, std::string_view content) const;
  std::string write(std::string_view name, common::ByteView content) const;

 private:
  std::string path_;
};

}  // namespace testsupport
