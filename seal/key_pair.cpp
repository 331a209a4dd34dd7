#include "seal/key_pair.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"
#include "core/openssl_handles.hpp"
#include "core/private_key_state.hpp"

namespace seal {
namespace {

// PBKDF2-HMAC-SHA-256 at the count recommended for it today, some 0.2 s of
// work for each guess at the passphrase (OpenSSL's default is 2,048).
// scrypt would cost a guesser more memory, but at the strength wanted it
// needs 128 MiB, four times the most OpenSSL lets a reader use unasked, so
// `openssl pkey` could not open the key.
constexpr int kKeyDerivationRounds = 600'000;
constexpr int kSaltSize = 16;

using Algorithm = common::UniqueHandle<X509_ALGOR, X509_ALGOR_free>;
using EncryptedInfo = common::UniqueHandle<X509_SIG, X509_SIG_free>;

// Stops the prime search once a stop is asked for.
int keepGenerating(EVP_PKEY_CTX* context) {
  const auto* stop = static_cast<const std::stop_token*>(EVP_PKEY_CTX_get_app_data(context));
  return stop != nullptr && stop->stop_requested() ? 0 : 1;
}

// PKCS #8 EncryptedPrivateKeyInfo: PBES2 with PBKDF2-HMAC-SHA-256 and
// AES-256-CBC, a salt and an IV of its own.
common::Result<void> writeEncrypted(BIO* bio, EVP_PKEY* key, std::string_view passphrase) {
  unsigned char salt[kSaltSize];
  core::Pkcs8Info info(EVP_PKEY2PKCS8(key));
  if (!info || RAND_bytes(salt, sizeof salt) != 1) {
    return common::fail("failed to encode private key");
  }
  Algorithm scheme(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kKeyDerivationRounds, salt, sizeof salt,
                                     nullptr, NID_hmacWithSHA256));
  EncryptedInfo encrypted;
  if (scheme) {
    // Takes the scheme on success only.
    encrypted.reset(PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()),
                                   info.get(), scheme.get()));
  }
  if (!encrypted) {
    return common::fail("failed to encode private key");
  }
  [[maybe_unused]] X509_ALGOR* owned = scheme.release();
  if (PEM_write_bio_PKCS8(bio, encrypted.get()) != 1) {
    return common::fail("failed to encode private key");
  }
  return {};
}

}  // namespace

bool isOfferedKeySize(int bits) {
  return bits == 2048 || bits == 3072 || bits == 4096;
}

common::Result<core::PrivateKey> generateRsaKey(int bits, std::stop_token stop) {
  core::PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (context) {
    EVP_PKEY_CTX_set_app_data(context.get(), &stop);
    EVP_PKEY_CTX_set_cb(context.get(), keepGenerating);
  }
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
      EVP_PKEY_keygen(context.get(), &made) != 1) {
    ERR_clear_error();
    return common::fail(stop.stop_requested() ? "key generation cancelled"
                                              : "rsa key generation failed");
  }
  return core::PrivateKey(
      std::make_unique<core::PrivateKey::State>(core::PrivateKey::State{core::Pkey(made)}));
}

common::Result<std::string> privateKeyPem(EVP_PKEY* key,
                                          std::optional<std::string_view> passphrase) {
  // Secure memory is wiped when it is freed.
  core::Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio) {
    return common::fail("failed to encode private key");
  }
  if (passphrase) {
    if (passphrase->size() > INT_MAX) {
      return common::fail("passphrase too long");
    }
    if (auto written = writeEncrypted(bio.get(), key, *passphrase); !written) {
      return common::fail(written.error());
    }
  } else if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) !=
             1) {
    return common::fail("failed to encode private key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

common::Result<void> createKeyFile(const std::string& path, std::string_view pem) {
  common::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  const auto failed = [&](const char* operation, int error) {
    ::unlink(path.c_str());
    return common::fail(common::systemError(operation, path, error));
  };
  while (!pem.empty()) {
    const ssize_t written = ::write(fd.get(), pem.data(), pem.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return failed("write", written < 0 ? errno : EIO);
    }
    pem.remove_prefix(static_cast<std::size_t>(written));
  }
  // Once fsync has succeeded, close reports nothing more on a local file.
  if (::fsync(fd.get()) != 0) {
    return failed("write", errno);
  }
  return {};
}

}  // namespace seal
