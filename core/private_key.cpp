#include "core/private_key.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>

#include "core/encrypted_pkcs8.hpp"
#include "core/key_file.hpp"
#include "core/openssl_handles.hpp"
#include "core/pem.hpp"
#include "core/private_key_state.hpp"
#include "core/rsa_numbers.hpp"
#include "core/wiped_bytes.hpp"

namespace core {
namespace {

constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
constexpr std::string_view kEncryptedKeyLabel = "ENCRYPTED PRIVATE KEY";

// What the key file's own faults are called: the file is damaged, or holds
// a key this program does not work with. OpenSSL's reason texts are not
// passed on: they name its internals ("wrong tag", "too long").
constexpr const char* kNotPkcs8 = "damaged private key: not a valid pkcs #8 structure";
constexpr const char* kTrailingData = "damaged private key: trailing data after the key";
constexpr const char* kUnknownAlgorithm = "unsupported private key algorithm";
// Whichever check fails, a wrong key, a bad padding or a bad length: a
// text that differed by the check would tell whoever made the wrapped key
// which one failed, and so something about the private key.
constexpr const char* kRsaFailed =
    "rsa decryption failed: the private key does not match this package";

// Wipes a passphrase before its memory is given back.
struct PassphraseWiper {
  std::string& passphrase;
  ~PassphraseWiper() { OPENSSL_cleanse(passphrase.data(), passphrase.size()); }
};

std::string_view asText(const WipedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

PrivateKey wrap(Pkey key) {
  return PrivateKey(std::make_unique<PrivateKey::State>(PrivateKey::State{std::move(key)}));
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
    if (auto refused =
            refuseRsaKeyBySize({key, static_cast<std::size_t>(std::max(keyLength, 0))})) {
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
  auto rebuilt = rebuildRsaKey(parsed.get());
  if (!rebuilt) {
    return common::fail(rebuilt.error());
  }
  return wrap(std::move(*rebuilt));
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
  auto info = decryptPkcs8(encrypted.get(), *passphrase);
  if (!info) {
    return common::fail(info.error());
  }
  return keyFromInfo(info->get());
}

}  // namespace

PrivateKey::PrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;

common::Result<PrivateKey> loadPrivateKey(const std::string& path,
                                          const PassphraseSource& passphrase,
                                          const KeyKindReport& refusedKind) {
  common::Result<WipedBytes> content = readKeyFile(path);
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

}  // namespace core
