/*
 * Makes RSA key pairs, turns the private half into PKCS#8 PEM text and stores such text in a new
 * file. The three steps are separate calls that share no state: generateRsaKey hands back an owned
 * key, privateKeyPem reads a bare EVP_PKEY and createKeyFile takes the finished text. Failures
 * come back as a Result. Generation can be ended early through a stop token, which OpenSSL reaches
 * through a callback on the key context.
 */
#include "backend/seal/key_pair.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cerrno>

#include "backend/core/openssl_handles.hpp"
#include "backend/core/private_key_state.hpp"
#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"

namespace seal {
namespace {

// Stops the prime search once a stop is asked for.
int keepGenerating(EVP_PKEY_CTX* context) {
  // The app data is the address of generateRsaKey's own `stop` parameter, so it is valid only
  // while that call runs.
  const auto* stop = static_cast<const std::stop_token*>(EVP_PKEY_CTX_get_app_data(context));
  // Returning 0 makes OpenSSL abandon the search, and EVP_PKEY_keygen then fails.
  return stop != nullptr && stop->stop_requested() ? 0 : 1;
}

}  // namespace

bool isOfferedKeySize(int bits) {
  return bits == 2048 || bits == 3072 || bits == 4096;
}

common::Result<backend::PrivateKey> generateRsaKey(int bits, std::stop_token stop) {
  backend::PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (context) {
    EVP_PKEY_CTX_set_app_data(context.get(), &stop);
    EVP_PKEY_CTX_set_cb(context.get(), keepGenerating);
  }
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
      EVP_PKEY_keygen(context.get(), &made) != 1) {
    // OpenSSL's error queue belongs to the thread; entries left here could be taken for the
    // failure of a later call.
    ERR_clear_error();
    // The token tells a cancelled search from a failed one, since both arrive as the same failed
    // call.
    return common::fail(stop.stop_requested() ? "key generation cancelled"
                                              : "rsa key generation failed");
  }
  return backend::PrivateKey(std::make_unique<backend::PrivateKey::State>(
      backend::PrivateKey::State{backend::Pkey(made)}));
}

common::Result<std::string> privateKeyPem(EVP_PKEY* key,
                                          std::optional<std::string_view> passphrase) {
  // Secure memory is wiped when it is freed.
  backend::Bio bio(BIO_new(BIO_s_secmem()));
  // Stays 0 when no BIO could be made, so the one check below covers that case too.
  int written = 0;
  if (bio && passphrase) {
    // OpenSSL 3 makes this PBES2 with PBKDF2 and HMAC-SHA-256.
    written = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), passphrase->data(),
                                            static_cast<int>(passphrase->size()), nullptr, nullptr);
  } else if (bio) {
    written = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  if (written != 1) {
    return common::fail("failed to encode private key");
  }
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text must be copied out before `bio` is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

common::Result<void> createKeyFile(const std::string& path, std::string_view pem) {
  // O_EXCL makes an existing file an error instead of overwriting a key, and mode 0600 applies
  // from the moment the file exists.
  common::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  // `error` is a parameter because unlink may change errno; the caller's value is taken before the
  // half-written file is removed.
  const auto failed = [&](const char* operation, int error) {
    ::unlink(path.c_str());
    return common::fail(common::systemError(operation, path, error));
  };
  while (!pem.empty()) {
    const ssize_t written = ::write(fd.get(), pem.data(), pem.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write that returns 0 sets no errno, so it is reported as EIO rather than retried for ever.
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
