#include "core/private_key.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "common/unique_handle.hpp"
#include "core/private_key_state.hpp"
#include "tests/support/keys.hpp"

namespace {

using testsupport::TempDir;

constexpr const char* kInvalidFormat = "invalid private key format";
constexpr const char* kNotPkcs8 = "damaged private key: not a valid pkcs #8 structure";
constexpr const char* kMalformedRsa = "damaged private key: malformed rsa key";
constexpr const char* kInconsistent = "damaged private key: inconsistent rsa values";
constexpr const char* kWrongPassphrase = "wrong passphrase for the private key";
constexpr const char* kScryptTooCostly =
    "unsupported private key encryption: scrypt cost (N*r*p) over 8388608";
constexpr const char* kRsaFailed =
    "rsa decryption failed: the private key does not match this package";

// A magnitude of exactly `bits` bits: a top bit, then ones.
common::Bytes numberOfBits(std::size_t bits) {
  common::Bytes magnitude((bits + 7) / 8, 0xff);
  magnitude[0] = static_cast<std::uint8_t>(0xff >> ((8 - bits % 8) % 8));
  return magnitude;
}

// An RSAPrivateKey of version 0 with this modulus and small values for the
// rest, none of which fit it.
std::string keyWithModulus(const common::Bytes& n) {
  return testsupport::rawRsaPkcs8Pem({{}, n, {0x01, 0x00, 0x01}, {3}, {5}, {7}, {1}, {1}, {1}});
}

// A "PRIVATE KEY" block around arbitrary bytes.
std::string privateKeyBlock(const common::Bytes& der) {
  return testsupport::pemBlock("PRIVATE KEY", der);
}

// The PEM text with every label replaced by "PRIVATE KEY".
std::string relabelled(std::string pem, const std::string& label) {
  for (std::size_t at; (at = pem.find(label)) != std::string::npos;) {
    pem.replace(at, label.size(), "PRIVATE KEY");
  }
  return pem;
}

common::Bytes withTrailingByte(common::Bytes der) {
  der.push_back(0);
  return der;
}

struct LoadFailure {
  const char* name;
  // Returns the key path to load, given a directory for fixture files.
  std::function<std::string(const TempDir&)> path;
  std::function<std::string(const TempDir&)> expected;
};

LoadFailure fileCase(const char* name, std::function<std::string()> content, const char* expected) {
  return {name, [content](const TempDir& dir) { return dir.write("key.pem", content()); },
          [expected](const TempDir&) { return std::string(expected); }};
}

class LoadFailureTest : public testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFailureTest, GivesItsError) {
  TempDir dir;
  const LoadFailure& c = GetParam();
  common::Result<core::PrivateKey> key = core::loadPrivateKey(c.path(dir));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), c.expected(dir));
  EXPECT_EQ(ERR_peek_error(), 0u) << "errors left in the OpenSSL queue";
}

EVP_PKEY* key1024() {
  return testsupport::rsaKey(1024);
}

// In the order the loader checks them.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailureTest,
    testing::Values(
        LoadFailure{"MissingFile", [](const TempDir& d) { return d.path() + "/none.pem"; },
                    [](const TempDir& d) {
                      return "open " + d.path() + "/none.pem: no such file or directory";
                    }},
        LoadFailure{"EmptyPath", [](const TempDir&) { return std::string(); },
                    [](const TempDir&) { return std::string("open: no such file or directory"); }},
        LoadFailure{"Folder", [](const TempDir& d) { return d.path(); },
                    [](const TempDir& d) { return "read " + d.path() + ": is a directory"; }},
        fileCase(
            "EmptyFile", [] { return std::string(); }, kInvalidFormat),
        fileCase(
            "OtherText", [] { return std::string("no key here\n"); }, kInvalidFormat),
        fileCase(
            "DamagedBlock",
            [] { return "-----BEGIN PRIVATE KEY-----\nMII*\n-----END PRIVATE KEY-----\n"; },
            kInvalidFormat),
        fileCase(
            "Pkcs1Label", [] { return testsupport::pkcs1Pem(key1024()); }, kInvalidFormat),
        fileCase(
            "EncryptedPkcs8", [] { return testsupport::encryptedPkcs8Pem(key1024(), "secret"); },
            kInvalidFormat),
        fileCase(
            "CertificateBeforeKey",
            [] {
              return testsupport::certificatePem(key1024()) + testsupport::pkcs8Pem(key1024());
            },
            kInvalidFormat),
        fileCase(
            "LowerCaseLabel",
            [] { return testsupport::pemBlock("private key", testsupport::pkcs8Der(key1024())); },
            kInvalidFormat),
        fileCase(
            "NotASequence",
            [] {
              return privateKeyBlock({0x02, 0x01, 0x00});
            },
            kNotPkcs8),
        fileCase(
            "Pkcs1BodyUnderPkcs8Label",
            [] { return relabelled(testsupport::pkcs1Pem(key1024()), "RSA PRIVATE KEY"); },
            kNotPkcs8),
        fileCase(
            "TruncatedDer",
            [] {
              common::Bytes der = testsupport::pkcs8Der(key1024());
              der.resize(der.size() / 2);
              return privateKeyBlock(der);
            },
            kNotPkcs8),
        fileCase(
            "UnknownAlgorithm",
            [] {
              // PrivateKeyInfo { 0, { 1.2.3.4 }, OCTET STRING { 00 } }
              return privateKeyBlock({0x30, 0x0d, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2a,
                                      0x03, 0x04, 0x04, 0x01, 0x00});
            },
            "unsupported private key algorithm"),
        fileCase(
            "TrailingData",
            [] { return privateKeyBlock(withTrailingByte(testsupport::pkcs8Der(key1024()))); },
            "damaged private key: trailing data after the key"),
        fileCase(
            "RsaKeyNotASequence",
            [] {
              // PrivateKeyInfo { 0, { rsaEncryption, NULL }, OCTET STRING { NULL } }
              return privateKeyBlock({0x30, 0x16, 0x02, 0x01, 0x00, 0x30, 0x0d, 0x06,
                                      0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01,
                                      0x01, 0x01, 0x05, 0x00, 0x04, 0x02, 0x05, 0x00});
            },
            kMalformedRsa),
        fileCase(
            "RsaKeyMissingNumbers",
            [] {
              return testsupport::rawRsaPkcs8Pem({{}, numberOfBits(1024), {3}});
            },
            kMalformedRsa),
        // The sizes are refused before any arithmetic on the numbers, and
        // the largest modulus OpenSSL works with passes that check.
        fileCase(
            "ModulusOver16384Bits", [] { return keyWithModulus(numberOfBits(16385)); },
            "unsupported private key: modulus over 16384 bits"),
        fileCase(
            "ModulusOf16384Bits", [] { return keyWithModulus(numberOfBits(16384)); },
            kInconsistent),
        fileCase(
            "PrimeLongerThanModulus",
            [] {
              return testsupport::rawRsaPkcs8Pem({{},
                                                  numberOfBits(1024),
                                                  {3},
                                                  numberOfBits(1000),
                                                  numberOfBits(40000),
                                                  numberOfBits(512),
                                                  {1},
                                                  {1},
                                                  {1}});
            },
            kInconsistent),
        fileCase(
            "MoreThanTwoPrimes",
            [] {
              return testsupport::rawRsaPkcs8Pem(
                  {{1}, numberOfBits(1024), {3}, {5}, {7}, {11}, {1}, {1}, {1}});
            },
            "unsupported private key: more than two primes"),
        fileCase(
            "ModulusNotPQ", [] { return testsupport::inconsistentPkcs8Pem(key1024()); },
            kInconsistent),
        fileCase(
            "WrongPrivateExponent", [] { return testsupport::wrongExponentPkcs8Pem(key1024()); },
            kInconsistent),
        fileCase(
            "EcKey", [] { return testsupport::ecPkcs8Pem(); }, kInvalidFormat),
        fileCase(
            "Ed25519Key", [] { return testsupport::ed25519Pkcs8Pem(); }, kInvalidFormat),
        fileCase(
            "X25519Key", [] { return testsupport::x25519Pkcs8Pem(); }, kInvalidFormat)),
    [](const testing::TestParamInfo<LoadFailure>& row) { return std::string(row.param.name); });

// Loads pem from a file and checks that the key opens what the original
// key's public half wrapped.
void expectLoadsAndDecrypts(const std::string& pem, EVP_PKEY* original) {
  TempDir dir;
  common::Result<core::PrivateKey> key = core::loadPrivateKey(dir.write("key.pem", pem));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  common::Bytes aesKey = testsupport::randomBytes(32);
  common::Result<core::WipedBytes> unwrapped =
      core::decryptRSA(*key, testsupport::rsaEncrypt(original, aesKey));
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message();
  EXPECT_EQ(common::Bytes(unwrapped->begin(), unwrapped->end()), aesKey);
}

class KeySizeTest : public testing::TestWithParam<int> {};

TEST_P(KeySizeTest, LoadsAndDecrypts) {
  EVP_PKEY* original = testsupport::rsaKey(GetParam());
  expectLoadsAndDecrypts(testsupport::pkcs8Pem(original), original);
}

INSTANTIATE_TEST_SUITE_P(Bits, KeySizeTest, testing::Values(512, 1024, 2048));

TEST(PrivateKeyTest, AcceptsCommentsAndCrlf) {
  EVP_PKEY* original = testsupport::rsaKey(1024);
  std::string pem = "my key, do not share\n" + testsupport::pkcs8Pem(original);
  std::string crlf;
  for (char c : pem) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  expectLoadsAndDecrypts(crlf, original);
}

BIGNUM* number(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  return bn;
}

TEST(PrivateKeyTest, ReplacesWrongCrtValues) {
  EVP_PKEY* original = testsupport::rsaKey(1024);
  std::string pem = testsupport::badCrtPkcs8Pem(original);
  expectLoadsAndDecrypts(pem, original);

  TempDir dir;
  common::Result<core::PrivateKey> key = core::loadPrivateKey(dir.write("key.pem", pem));
  ASSERT_TRUE(key.has_value());
  for (const char* name : {OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* expected = number(original, name);
    BIGNUM* loaded = number(key->state().key.get(), name);
    EXPECT_EQ(BN_cmp(expected, loaded), 0) << name;
    BN_free(expected);
    BN_free(loaded);
  }
}

// The public-key operation on a block as it is, with no padding added.
common::Bytes rawPublicOperation(EVP_PKEY* key, const common::Bytes& block) {
  common::UniqueHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t size = 0;
  EXPECT_TRUE(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &size, block.data(), block.size()) == 1);
  common::Bytes out(size);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &size, block.data(), block.size()), 1);
  out.resize(size);
  return out;
}

// A passphrase-protected key is opened only when a passphrase can be asked
// for, and only after its container has been read.
struct PassphraseCase {
  const char* name;
  std::function<std::string()> pem;
  std::function<common::Result<std::string>()> source;  // empty: none given
  int asked;                                            // times the source is called
  const char* expected;                                 // nothing: the key loads
};

class PassphraseTest : public testing::TestWithParam<PassphraseCase> {};

TEST_P(PassphraseTest, OpensOrRefuses) {
  const PassphraseCase& c = GetParam();
  TempDir dir;
  int asked = 0;
  core::PassphraseSource source;
  if (c.source) {
    source = [&] {
      ++asked;
      return c.source();
    };
  }
  common::Result<core::PrivateKey> key =
      core::loadPrivateKey(dir.write("key.pem", c.pem()), source);
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(ERR_peek_error(), 0u) << "errors left in the OpenSSL queue";
  if (c.expected == nullptr) {
    ASSERT_TRUE(key.has_value()) << key.error().message();
    common::Bytes aesKey = testsupport::randomBytes(16);
    common::Result<core::WipedBytes> unwrapped =
        core::decryptRSA(*key, testsupport::rsaEncrypt(key1024(), aesKey));
    ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message();
    EXPECT_EQ(common::Bytes(unwrapped->begin(), unwrapped->end()), aesKey);
    return;
  }
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), c.expected);
}

common::Result<std::string> secret() {
  return std::string("secret");
}

std::string encryptedKey() {
  return testsupport::encryptedPkcs8Pem(key1024(), "secret");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassphraseTest,
    testing::Values(
        PassphraseCase{"RightPassphrase", encryptedKey, secret, 1, nullptr},
        PassphraseCase{"WrongPassphrase", encryptedKey,
                       [] { return common::Result<std::string>("Secret"); }, 1, kWrongPassphrase},
        PassphraseCase{"EmptyPassphrase", encryptedKey,
                       [] { return common::Result<std::string>(""); }, 1, kWrongPassphrase},
        PassphraseCase{"NoSourceGiven", encryptedKey, nullptr, 0, kInvalidFormat},
        PassphraseCase{"SourceFails", encryptedKey,
                       [] { return common::Result<std::string>(common::fail("no terminal")); }, 1,
                       "no terminal"},
        PassphraseCase{"NotAskedForAPlainKey", [] { return testsupport::pkcs8Pem(key1024()); },
                       secret, 0, nullptr},
        PassphraseCase{
            "DamagedContainer",
            [] {
              return testsupport::pemBlock("ENCRYPTED PRIVATE KEY", common::Bytes{0x02, 0x01});
            },
            secret, 0, kNotPkcs8},
        PassphraseCase{"UnknownEncryption",
                       [] {
                         // EncryptedPrivateKeyInfo { { 1.2.3.4 }, OCTET STRING { 00 00 00 } }
                         return testsupport::pemBlock(
                             "ENCRYPTED PRIVATE KEY",
                             common::Bytes{0x30, 0x0c, 0x30, 0x05, 0x06, 0x03, 0x2a, 0x03, 0x04,
                                           0x04, 0x03, 0x00, 0x00, 0x00});
                       },
                       secret, 1, "unsupported private key encryption"},
        // Refused before the passphrase is asked for: the key derivation
        // alone would take hours.
        PassphraseCase{"TooManyRounds",
                       [] { return testsupport::encryptedPkcs8WithRounds(10'000'001); }, secret, 0,
                       "unsupported private key encryption: over 10000000 key derivation rounds"},
        PassphraseCase{
            "RoundsAtTheBound", [] { return testsupport::encryptedPkcs8WithRounds(10'000'000); },
            [] { return common::Result<std::string>(common::fail("asked")); }, 1, "asked"},
        // scrypt's work is N * r * p; inside OpenSSL's 32 MiB a large p
        // alone would take the better part of an hour.
        PassphraseCase{"ScryptKeyOpens",
                       [] { return testsupport::scryptPkcs8Pem(key1024(), "secret"); }, secret, 1,
                       nullptr},
        PassphraseCase{"ScryptTooCostly",
                       [] { return testsupport::encryptedPkcs8WithScrypt(1 << 15, 1, 229'000); },
                       secret, 0, kScryptTooCostly},
        PassphraseCase{"ScryptOverTheBound",
                       [] { return testsupport::encryptedPkcs8WithScrypt(1 << 15, 8, 33); }, secret,
                       0, kScryptTooCostly},
        PassphraseCase{"ScryptCostBeyond64Bits",
                       [] {
                         return testsupport::encryptedPkcs8WithScrypt(std::uint64_t{1} << 62,
                                                                      1 << 20, 1 << 20);
                       },
                       secret, 0, kScryptTooCostly},
        PassphraseCase{"ScryptAtTheBound",
                       [] { return testsupport::encryptedPkcs8WithScrypt(1 << 14, 8, 64); },
                       [] { return common::Result<std::string>(common::fail("asked")); }, 1,
                       "asked"}),
    [](const testing::TestParamInfo<PassphraseCase>& test) {
      return std::string(test.param.name);
    });

struct RsaFailure {
  const char* name;
  std::function<common::Bytes()> wrapped;
};

class DecryptRsaFailureTest : public testing::TestWithParam<RsaFailure> {};

TEST_P(DecryptRsaFailureTest, GivesAnError) {
  TempDir dir;
  common::Result<core::PrivateKey> key =
      core::loadPrivateKey(dir.write("key.pem", testsupport::pkcs8Pem(testsupport::rsaKey(2048))));
  ASSERT_TRUE(key.has_value());
  common::Result<core::WipedBytes> message = core::decryptRSA(*key, GetParam().wrapped());
  ASSERT_FALSE(message.has_value()) << "gave " << message->size() << " bytes";
  // One text whichever check failed: which one it was would tell whoever
  // made the wrapped key something about the private key.
  EXPECT_EQ(message.error().message(), kRsaFailed);
  EXPECT_EQ(ERR_peek_error(), 0u) << "errors left in the OpenSSL queue";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecryptRsaFailureTest,
    testing::Values(
        // Without implicit rejection switched off, OpenSSL 3.2 and later would
        // hand back a random message here. The keys are new each run, and
        // about once in 65000 runs the other key's output happens to look
        // like valid padding. A ciphertext at or above this key's modulus
        // would be refused before any padding is seen ("data too large for
        // modulus", a few runs in a hundred when the other modulus is the
        // larger), so one below it is taken.
        RsaFailure{"OtherKey",
                   [] {
                     BIGNUM* n = nullptr;
                     EVP_PKEY_get_bn_param(testsupport::rsaKey(2048), "n", &n);
                     common::Bytes modulus(256);
                     BN_bn2binpad(n, modulus.data(), static_cast<int>(modulus.size()));
                     BN_free(n);
                     common::Bytes wrapped;
                     do {
                       wrapped = testsupport::rsaEncrypt(testsupport::rsaKey(2048, 1),
                                                         testsupport::randomBytes(32));
                     } while (wrapped >= modulus);  // both big-endian, 256 bytes
                     return wrapped;
                   }},
        RsaFailure{"Empty", [] { return common::Bytes{}; }},
        RsaFailure{"TooShort",
                   [] {
                     common::Bytes wrapped = testsupport::rsaEncrypt(testsupport::rsaKey(2048),
                                                                     testsupport::randomBytes(32));
                     wrapped.pop_back();
                     return wrapped;
                   }},
        RsaFailure{"TooLong", [] { return common::Bytes(257, 0x01); }},
        RsaFailure{"AboveModulus", [] { return common::Bytes(256, 0xff); }},
        // Decrypts to a block whose padding is wrong: 00 01 (a signature's)
        // in place of 00 02.
        RsaFailure{"SignaturePadding",
                   [] {
                     common::Bytes block(256, 0xff);
                     block[0] = 0x00;
                     block[1] = 0x01;
                     block[200] = 0x00;
                     return rawPublicOperation(testsupport::rsaKey(2048), block);
                   }}),
    [](const testing::TestParamInfo<RsaFailure>& row) { return std::string(row.param.name); });

}  // namespace
