#include "backend/core/private_key.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <functional>
#include <string>

#include "tests/support/keys.hpp"

namespace {

using testsupport::TempDir;

constexpr const char* kInvalidFormat = "invalid private key format";
constexpr const char* kInvalidRsa = "invalid rsa private key";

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
  common::Result<backend::PrivateKey> key = backend::loadPrivateKey(c.path(dir));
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
            "wrong tag"),
        fileCase(
            "Pkcs1BodyUnderPkcs8Label",
            [] { return relabelled(testsupport::pkcs1Pem(key1024()), "RSA PRIVATE KEY"); },
            "wrong tag"),
        fileCase(
            "TruncatedDer",
            [] {
              common::Bytes der = testsupport::pkcs8Der(key1024());
              der.resize(der.size() / 2);
              return privateKeyBlock(der);
            },
            "too long"),
        fileCase(
            "UnknownAlgorithm",
            [] {
              // PrivateKeyInfo { 0, { 1.2.3.4 }, OCTET STRING { 00 } }
              return privateKeyBlock({0x30, 0x0d, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2a,
                                      0x03, 0x04, 0x04, 0x01, 0x00});
            },
            "unsupported algorithm"),
        fileCase(
            "TrailingData",
            [] { return privateKeyBlock(withTrailingByte(testsupport::pkcs8Der(key1024()))); },
            "trailing data after pkcs8 private key"),
        fileCase(
            "ModulusNotPQ", [] { return testsupport::inconsistentPkcs8Pem(key1024()); },
            kInvalidRsa),
        fileCase(
            "WrongPrivateExponent", [] { return testsupport::wrongExponentPkcs8Pem(key1024()); },
            kInvalidRsa),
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
  common::Result<backend::PrivateKey> key = backend::loadPrivateKey(dir.write("key.pem", pem));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  common::Bytes aesKey = testsupport::randomBytes(32);
  common::Result<common::Bytes> unwrapped =
      backend::decryptRSA(*key, testsupport::rsaEncrypt(original, aesKey));
  ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message();
  EXPECT_EQ(*unwrapped, aesKey);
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
  common::Result<backend::PrivateKey> key = backend::loadPrivateKey(dir.write("key.pem", pem));
  ASSERT_TRUE(key.has_value());
  for (const char* name : {OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* expected = number(original, name);
    BIGNUM* loaded = number(key->get(), name);
    EXPECT_EQ(BN_cmp(expected, loaded), 0) << name;
    BN_free(expected);
    BN_free(loaded);
  }
}

struct RsaFailure {
  const char* name;
  std::function<common::Bytes()> wrapped;
  const char* expected;  // OpenSSL's text
};

class DecryptRsaFailureTest : public testing::TestWithParam<RsaFailure> {};

TEST_P(DecryptRsaFailureTest, GivesAnError) {
  TempDir dir;
  common::Result<backend::PrivateKey> key = backend::loadPrivateKey(
      dir.write("key.pem", testsupport::pkcs8Pem(testsupport::rsaKey(2048))));
  ASSERT_TRUE(key.has_value());
  common::Result<common::Bytes> message = backend::decryptRSA(*key, GetParam().wrapped());
  ASSERT_FALSE(message.has_value()) << "gave " << message->size() << " bytes";
  EXPECT_EQ(message.error().message(), GetParam().expected);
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
                   },
                   "pkcs decoding error"},
        RsaFailure{"Empty", [] { return common::Bytes{}; }, "pkcs decoding error"},
        RsaFailure{"TooShort",
                   [] {
                     common::Bytes wrapped = testsupport::rsaEncrypt(testsupport::rsaKey(2048),
                                                                     testsupport::randomBytes(32));
                     wrapped.pop_back();
                     return wrapped;
                   },
                   "pkcs decoding error"},
        RsaFailure{"TooLong", [] { return common::Bytes(257, 0x01); }, "data greater than mod len"},
        RsaFailure{"AboveModulus", [] { return common::Bytes(256, 0xff); },
                   "data too large for modulus"}),
    [](const testing::TestParamInfo<RsaFailure>& row) { return std::string(row.param.name); });

}  // namespace
