/*
 * Loads a recipient's RSA public key from a PEM file and turns a key's public half back into PEM
 * or a fingerprint. Loading goes from a size-limited read through the first PEM block to a DER
 * parse and then the checks on key type and size, so a caller gets either a key that passed them
 * all or an error. The two output functions take a bare EVP_PKEY, work independently of loading
 * and leave the key with its owner.
 */
#include "backend/seal/public_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>

#include "backend/core/openssl_handles.hpp"
#include "backend/core/pem.hpp"
#include "common/retry_interrupted.hpp"
#include "common/unique_fd.hpp"

namespace seal {
namespace {

constexpr const char* kInvalidFormat = "invalid public key format";
// A public key is well under a KiB of PEM; the bound keeps a stray large
// file from being read whole.
constexpr std::size_t kMaxKeyFileSize = std::size_t{1} << 20;

// Reads until end of file rather than trusting a reported size, so a pipe works as well as a
// regular file.
common::Result<std::string> readKeyFile(const std::string& path) {
  common::UniqueFd fd(
      common::retryInterrupted([&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", path, errno));
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append: exactly 1 MiB still passes, and at most one 16 KiB buffer more is
    // held before the read is refused.
    if (content.size() > kMaxKeyFileSize) {
      return common::fail(common::systemError("read", path, EFBIG));
    }
  }
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

common::Result<PublicKey> loadPublicKey(const std::string& path) {
  auto content = readKeyFile(path);
  if (!content) {
    return common::fail(content.error());
  }
  // Only the first block counts; a file that begins with a certificate is refused even if a public
  // key follows.
  const auto block = backend::findFirstPemBlock(*content);
  if (!block || block->label != "PUBLIC KEY") {
    return common::fail(kInvalidFormat);
  }
  // d2i_PUBKEY moves `der` past what it parsed, so comparing it with the block's end catches extra
  // bytes after the key.
  const unsigned char* der = block->body.data();
  PublicKey key(d2i_PUBKEY(nullptr, &der, static_cast<long>(block->body.size())));
  if (!key || der != block->body.data() + block->body.size() ||
      EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return common::fail(kInvalidFormat);
  }
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < kMinimumRsaBits) {
    return common::fail("public key too small: " + std::to_string(bits) + " bits, at least " +
                        std::to_string(kMinimumRsaBits) + " needed");
  }
  return key;
}

common::Result<std::string> publicKeyPem(EVP_PKEY* key) {
  backend::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    return common::fail("failed to encode public key");
  }
  return bioText(bio.get());
}

common::Result<std::string> publicKeyFingerprint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, which is why
  // OPENSSL_free must release it.
  const int size = i2d_PUBKEY(key, &der);
  if (size <= 0) {
    return common::fail("failed to encode public key");
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(size), digest);
  OPENSSL_free(der);
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    // A space goes before every second byte except the first: bytes 3f 0a 9c 41 become "3f0a
    // 9c41". The 32 bytes give 64 digits and 15 spaces, 79 characters.
    if (i > 0 && i % 2 == 0) {
      text += ' ';
    }
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace seal
