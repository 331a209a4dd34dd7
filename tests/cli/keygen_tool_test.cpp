// velmora-keygen as a user runs it: the key file the decryptor reads, the
// public key a sender seals with, and the fingerprint both compare.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/openssl_handles.hpp"
#include "core/private_key.hpp"
#include "core/private_key_state.hpp"
#include "seal/key_pair.hpp"
#include "tests/cli/tools.hpp"
#include "tests/support/files.hpp"
#include "tests/support/package.hpp"

namespace {

using testsupport::readFile;

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// SHA-256 of the public half's DER, worked out here with OpenSSL alone.
std::string digestOfPublicHalf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(size), digest);
  OPENSSL_free(der);
  return hex(digest, sizeof digest);
}

std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

core::Pkey readPublicPem(const std::string& pem) {
  common::UniqueHandle<BIO, BIO_free_all> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return core::Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

class KeygenToolTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::TempDir logs;
  std::string keyFile = dir.path() + "/key.pem";

  testsupport::ToolOutcome keygen(const std::vector<std::string>& args) {
    return sealtest::run(VELMORA_KEYGEN_BINARY, logs, args);
  }

  // With `written` in a pipe on descriptor 3.
  testsupport::ToolOutcome keygenReading(const std::string& written,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c",
                                      "printf %s \"$1\" | { shift; exec \"$0\" \"$@\" 3<&0; }",
                                      VELMORA_KEYGEN_BINARY, written};
    shell.insert(shell.end(), args.begin(), args.end());
    return sealtest::run("/bin/sh", logs, shell);
  }

  // The key file as the decryptor loads it, checked against the public key
  // and fingerprint that were printed.
  void expectKeyPair(const testsupport::ToolOutcome& made, int bits) {
    ASSERT_EQ(made.status, 0) << made.err;
    auto key = core::loadPrivateKey(keyFile);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(EVP_PKEY_get_bits(key->state().key.get()), bits);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key->state().key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    EXPECT_TRUE(readFile(keyFile).starts_with("-----BEGIN PRIVATE KEY-----\n"));

    EXPECT_TRUE(made.out.starts_with("-----BEGIN PUBLIC KEY-----\n")) << made.out;
    EXPECT_TRUE(made.out.ends_with("-----END PUBLIC KEY-----\n")) << made.out;
    core::Pkey printed = readPublicPem(made.out);
    ASSERT_TRUE(printed);
    EXPECT_EQ(EVP_PKEY_eq(printed.get(), key->state().key.get()), 1);

    // Sixteen groups of four hex digits, read aloud in turn.
    static const std::regex line(
        "velmora-keygen: SHA256 fingerprint ([0-9a-f]{4} ){15}[0-9a-f]{4}\n");
    EXPECT_TRUE(std::regex_match(made.err, line)) << made.err;
    EXPECT_EQ(withoutSpaces(made.err.substr(35, 79)), digestOfPublicHalf(key->state().key.get()));
  }
};

TEST_F(KeygenToolTest, DefaultKeyIs3072BitsReadableByItsOwnerAlone) {
  const mode_t old = umask(022);
  const auto made = keygen({"-o", keyFile});
  umask(old);
  expectKeyPair(made, 3072);
  struct stat info {};
  ASSERT_EQ(stat(keyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(KeygenToolTest, OtherSizes) {
  for (const int bits : {2048, 4096}) {
    SCOPED_TRACE(bits);
    std::filesystem::remove(keyFile);
    expectKeyPair(keygen({"-b", std::to_string(bits), "-o", keyFile}), bits);
  }
}

// -y shows the same public key and fingerprint that keygen printed.
TEST_F(KeygenToolTest, PublicHalfOfAnExistingKey) {
  const auto made = keygen({"-b", "2048", "-o", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto shown = keygen({"-y", keyFile});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, made.out);
  EXPECT_EQ(shown.err, made.err);

  const std::string pkcs1 = dir.write("rsa.pem", testsupport::pkcs1Pem(testsupport::rsaKey(1024)));
  const auto refused = keygen({"-y", pkcs1});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "velmora-keygen: invalid private key format\n");
  EXPECT_EQ(refused.out, "");
}

// The fixed key of the test vectors, whose fingerprint was read off with
// `openssl pkey -pubout -outform DER | sha256sum`.
TEST_F(KeygenToolTest, FingerprintOfAKnownKey) {
  const auto shown = keygen({"-y", VELMORA_VECTORS_DIR "/keys/recipient.pem"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err,
            "velmora-keygen: SHA256 fingerprint 9109 63c4 ff8d 63ac 1e61 1b0b 4b2c 3db1 aa4b "
            "e877 b799 a1dc f2e3 10e7 1a7b 5b66\n");
  EXPECT_TRUE(shown.out.starts_with("-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOC"))
      << shown.out;
}

// The file is never replaced: not an existing one, not through a symbolic
// link, not a folder.
TEST_F(KeygenToolTest, NeverOverwrites) {
  const std::string existing = dir.write("existing.pem", std::string("keep me\n"));
  const std::string link = dir.path() + "/link.pem";
  const std::string target = dir.path() + "/target.pem";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& path : {existing, link, dir.path()}) {
    SCOPED_TRACE(path);
    const auto refused = keygen({"-b", "2048", "-o", path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "velmora-keygen: open " + path + ": file exists\n");
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(readFile(existing), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(target));
  const auto noFolder = keygen({"-b", "2048", "-o", dir.path() + "/none/key.pem"});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.err,
            "velmora-keygen: open " + dir.path() + "/none/key.pem: no such file or directory\n");
}

// A script hands a passphrase over as the first line on a descriptor: the
// new key's, or with -y the key's own.
TEST_F(KeygenToolTest, PassphraseFromADescriptor) {
  const auto made =
      keygenReading("the secret\nmore\n", {"--passphrase-fd", "3", "-b", "2048", "-o", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(readFile(keyFile).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  const std::string other = dir.path() + "/other.pem";
  struct Case {
    const char* written;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"the secret\r\n", {"--passphrase-fd", "3", "-y", keyFile}, 0, made.out, made.err},
      {"the Secret\n",
       {"--passphrase-fd", "3", "-y", keyFile},
       1,
       "",
       "velmora-keygen: wrong passphrase for the private key\n"},
      {"the secret\n",
       {"--passphrase-fd", "7", "-y", keyFile},
       1,
       "",
       "velmora-keygen: read passphrase from descriptor 7: bad file descriptor\n"},
      // No terminal either: these tests run without one.
      {"the secret\n",
       {"-y", keyFile},
       1,
       "",
       "velmora-keygen: no terminal to ask for the key's passphrase; give it with "
       "--passphrase-fd N\n"},
      {"\n", {"--passphrase-fd", "3", "-o", other}, 1, "", "velmora-keygen: empty passphrase\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto run = keygenReading(c.written, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(other));
}

// Made with the passphrase's recommended cost, the key still opens in the
// readers a recipient may turn to.
TEST_F(KeygenToolTest, ProtectedKeyOpensInOtherReaders) {
  const auto made =
      keygenReading("s3cret\n", {"--passphrase-fd", "3", "-b", "2048", "-o", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string publicKey = dir.write("key.pub", made.out);
  const auto asSsh =
      sealtest::run("/usr/bin/ssh-keygen", logs, {"-i", "-m", "PKCS8", "-f", publicKey});
  ASSERT_EQ(asSsh.status, 0) << asSsh.err;
  ASSERT_TRUE(asSsh.out.starts_with("ssh-rsa AAAA")) << asSsh.out;
  // Debian's python3, which python3-cryptography is installed for.
  const char* python =
      "import sys\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "key = s.load_pem_private_key(open(sys.argv[1], 'rb').read(), b's3cret')\n"
      "sys.stdout.write(key.public_key().public_bytes(s.Encoding.PEM,\n"
      "    s.PublicFormat.SubjectPublicKeyInfo).decode())\n";
  struct Reader {
    std::vector<std::string> command;
    std::string out;
  };
  const Reader readers[] = {
      {{"/usr/bin/openssl", "pkey", "-in", keyFile, "-passin", "pass:s3cret", "-pubout"}, made.out},
      {{"/usr/bin/ssh-keygen", "-y", "-P", "s3cret", "-f", keyFile}, asSsh.out},
      {{"/usr/bin/python3", "-c", python, keyFile}, made.out},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.command[0]);
    const std::vector<std::string> args(reader.command.begin() + 1, reader.command.end());
    const auto read = sealtest::run(reader.command[0].c_str(), logs, args);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, reader.out);
  }
}

// A file-size limit makes the write fail (SIGXFSZ is ignored), and the
// cut key is removed.
TEST_F(KeygenToolTest, FileSizeLimitLeavesNoKey) {
  for (const char* blocks : {"0", "1"}) {
    SCOPED_TRACE(blocks);
    // Standard error on a pipe, which the limit does not apply to. keygen
    // uses no scratch folder, but ThreadSanitizer's runtime writes a file
    // into $TMPDIR before main, which a limit of 0 would end it on.
    const auto run = testsupport::runTool(
        "/bin/sh", logs.path(),
        {"-c", "ulimit -f \"$1\" && TMPDIR=/nonexistent exec \"$0\" -b 2048 -o \"$2\"",
         VELMORA_KEYGEN_BINARY, blocks, keyFile},
        testsupport::Streams::ErrorOnPipe);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmora-keygen: write " + keyFile + ": file too large\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
  }
}

TEST_F(KeygenToolTest, WrongUsage) {
  const std::string usage =
      "usage: velmora-keygen [-b BITS] [--passphrase | --passphrase-fd N] -o KEYFILE\n"
      "       velmora-keygen [--passphrase-fd N] -y KEYFILE\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, usage},
      {{"-o"}, "velmora-keygen: option -o needs an argument\n" + usage},
      {{"-b", "1024", "-o", keyFile}, "velmora-keygen: -b takes 2048, 3072 or 4096\n" + usage},
      {{"-b", "3072x", "-o", keyFile}, "velmora-keygen: -b takes 2048, 3072 or 4096\n" + usage},
      {{"-o", keyFile, "-y", keyFile}, "velmora-keygen: -o and -y do not go together\n" + usage},
      {{"--passphrase", "-y", keyFile}, "velmora-keygen: --passphrase goes only with -o\n" + usage},
      {{"-x"}, "velmora-keygen: unknown option -x\n" + usage},
      {{"-o", keyFile, "--passphrase-fd"},
       "velmora-keygen: option --passphrase-fd needs a descriptor number\n" + usage},
      {{"--passphrase-fd=x", "-o", keyFile},
       "velmora-keygen: invalid descriptor for --passphrase-fd: x\n" + usage},
      // A private key never goes to standard output, nor to a file named
      // "-" that was meant as standard output.
      {{"-o", "-"},
       "velmora-keygen: -o - would write the private key to standard output; name a file\n" +
           usage},
      {{keyFile}, "velmora-keygen: unexpected argument " + keyFile + "\n" + usage},
      // "--" ends the options, and what follows is no option either.
      {{"--", "-o", keyFile}, "velmora-keygen: unexpected argument -o\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto wrong = keygen(c.args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, c.err);
    EXPECT_EQ(wrong.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  EXPECT_FALSE(std::filesystem::exists("-"));
  const auto help = keygen({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usage));
  const auto version = keygen({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-keygen ")) << version.out;
}

// The whole round trip as the README shows it: make a key, send the public
// half, seal a test package with it, decrypt.
TEST_F(KeygenToolTest, RoundTripFromTheCommandLine) {
  const auto made = keygen({"-b", "2048", "-o", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string publicKey = dir.write("key.pub", made.out);
  const common::Bytes inner = testsupport::innerArchive({"Check/hello.txt"});
  const std::string input = dir.write("check.zip", inner);
  const std::string package = dir.path() + "/check-package.zip";
  const auto sealed = sealtest::run(VELMORA_SEAL_BINARY, logs, {publicKey, input, package});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // The sender sees the fingerprint the recipient saw.
  EXPECT_EQ(sealed.err,
            "velmora-seal: wrote " + package + " for the key with " + made.err.substr(16));
  const std::string out = dir.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const auto opened = sealtest::run(VELMORA_DECRYPT_BINARY, logs, {package, keyFile, out});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(readFile(out + "/Check.zip") == std::string(inner.begin(), inner.end()));
}

// A passphrase-protected key is PBES2 with AES-256-CBC, opens with its
// passphrase, and is not taken for an unencrypted one.
TEST(KeyPair, PassphraseProtectedKey) {
  auto key = seal::generateRsaKey(2048);
  ASSERT_TRUE(key) << key.error().message();
  auto pem = seal::privateKeyPem(key->state().key.get(), "correct horse");
  ASSERT_TRUE(pem) << pem.error().message();
  EXPECT_TRUE(pem->starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));

  common::UniqueHandle<BIO, BIO_free_all> bio(
      BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  common::UniqueHandle<X509_SIG, X509_SIG_free> sig(
      PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(sig);
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  EXPECT_EQ(OBJ_obj2nid(oid), NID_pbes2);
  // PBKDF2-HMAC-SHA-256 at the recommended count, a salt of 16 bytes.
  common::UniqueHandle<PBE2PARAM, PBE2PARAM_free> pbes2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
  ASSERT_TRUE(pbes2);
  EXPECT_EQ(OBJ_obj2nid(pbes2->keyfunc->algorithm), NID_id_pbkdf2);
  EXPECT_EQ(OBJ_obj2nid(pbes2->encryption->algorithm), NID_aes_256_cbc);
  common::UniqueHandle<PBKDF2PARAM, PBKDF2PARAM_free> pbkdf2(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
  ASSERT_TRUE(pbkdf2);
  EXPECT_EQ(ASN1_INTEGER_get(pbkdf2->iter), 600000);
  ASSERT_EQ(pbkdf2->salt->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ASN1_STRING_length(pbkdf2->salt->value.octet_string), 16);
  ASSERT_NE(pbkdf2->prf, nullptr);
  EXPECT_EQ(OBJ_obj2nid(pbkdf2->prf->algorithm), NID_hmacWithSHA256);
  common::UniqueHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> opened(
      PKCS8_decrypt(sig.get(), "correct horse", 13));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(PKCS8_decrypt(sig.get(), "wrong", 5));
  ERR_clear_error();
  common::UniqueHandle<EVP_PKEY, EVP_PKEY_free> back(EVP_PKCS82PKEY(opened.get()));
  EXPECT_EQ(EVP_PKEY_eq(back.get(), key->state().key.get()), 1);

  testsupport::TempDir dir;
  const std::string path = dir.path() + "/protected.pem";
  ASSERT_TRUE(seal::createKeyFile(path, *pem));
  const auto refused = core::loadPrivateKey(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid private key format");
  OPENSSL_cleanse(pem->data(), pem->size());
}

}  // namespace
