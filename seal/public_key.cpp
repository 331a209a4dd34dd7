/*
 * Turns the text of a key file into an RSA key that can be sealed to, and such a key back into PEM
 * or a fingerprint. Parsing first names and refuses other algorithms, then decodes the first PEM
 * block as DER, or without one an SSH key blob. Both routes meet again in parseRecipient, where
 * the decoded key's type and size are checked, so neither helper's result is final. The path is
 * used there for messages only.
 */
#include "seal/public_key.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <climits>
#include <vector>

#include "core/key_file.hpp"
#include "core/key_file_kind.hpp"
#include "core/openssl_handles.hpp"
#include "core/pem.hpp"
#include "core/ssh_key_text.hpp"

namespace seal {
namespace {

// A public key is well under a KiB of PEM; the bound keeps a stray large
// file from being read whole.
constexpr std::size_t kMaxPublicKeyFileSize = std::size_t{1} << 20;

// The data pointer leads into the BIO's own buffer, so the text is copied out before the caller
// frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

using Certificate = common::UniqueHandle<X509, X509_free>;
// Public numbers only: nothing in them to wipe.
using Params = common::UniqueHandle<OSSL_PARAM, OSSL_PARAM_free>;

// An mpint of SSH's wire form as a number; nothing for a negative one.
core::Bignum positiveNumber(common::ByteView mpint) {
  // An mpint is big-endian two's complement, so a set top bit means negative. A positive number
  // starting with 0x80 comes as 00 80, which passes here, and BN_bin2bn ignores the leading zero.
  // The caller has already held the size to INT_MAX, which the cast below needs.
  if (mpint.empty() || (mpint[0] & 0x80) != 0) {
    return nullptr;
  }
  return core::Bignum(BN_bin2bn(mpint.data(), static_cast<int>(mpint.size()), nullptr));
}

// "ssh-rsa" blob: the type, e and n (RFC 4253, 6.6), nothing after them.
common::Result<PublicKey> rsaOfSshBlob(common::ByteView blob) {
  core::SshWireReader reader(blob);
  // Each call steps past one field, so the order must stay that of the wire: type, e, n.
  reader.string();  // the type, "ssh-rsa" already
  const std::optional<common::ByteView> e = reader.string();
  const std::optional<common::ByteView> n = reader.string();
  if (!e || !n || !reader.atEnd() || n->size() > INT_MAX || e->size() > INT_MAX) {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  core::Bignum exponent = positiveNumber(*e);
  core::Bignum modulus = positiveNumber(*n);
  core::ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!exponent || !modulus || !builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  // The builder only refers to the two numbers until this call copies them, so exponent and
  // modulus must live at least this long.
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  core::PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  return PublicKey(key);
}

common::Result<Recipient> fromSshText(std::string_view text, const std::string& path) {
  std::vector<core::SshPublicKey> keys = core::findSshPublicKeys(text);
  if (keys.empty() || keys.front().type != "ssh-rsa") {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  // An authorized_keys file may list several people's keys, and taking the first could seal to the
  // wrong one.
  if (keys.size() > 1) {
    return common::fail(path + " holds " + std::to_string(keys.size()) +
                        " public keys; give velmora-seal the recipient's alone");
  }
  auto key = rsaOfSshBlob(keys.front().blob);
  if (!key) {
    return common::fail(key.error());
  }
  return Recipient{std::move(*key), std::nullopt};
}

// The subject as RFC 2253 writes it, with characters beyond ASCII kept as
// UTF-8 rather than escaped.
std::string subjectOf(const X509* certificate) {
  core::Bio bio(BIO_new(BIO_s_mem()));
  // A subject that cannot be printed comes back empty and does not make the certificate's key
  // unusable.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return "";
  }
  return bioText(bio.get());
}

common::Result<Recipient> fromPemBlock(const core::PemBlock& block) {
  // The d2i functions move this pointer past what they decoded, which the comparison with end
  // relies on.
  const unsigned char* der = block.body.data();
  const unsigned char* const end = der + block.body.size();
  const long size = static_cast<long>(block.body.size());
  Recipient recipient;
  if (block.label == "PUBLIC KEY") {
    recipient.key.reset(d2i_PUBKEY(nullptr, &der, size));
  } else if (block.label == "RSA PUBLIC KEY") {
    // PKCS #1 holds just the two numbers and names no algorithm, so the key type has to be given.
    recipient.key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, size));
  } else if (block.label == "CERTIFICATE" || block.label == "TRUSTED CERTIFICATE" ||
             block.label == "X509 CERTIFICATE") {
    // A trusted certificate is a certificate with trust settings after it.
    Certificate certificate(d2i_X509_AUX(nullptr, &der, size));
    if (certificate) {
      recipient.key.reset(X509_get_pubkey(certificate.get()));
      recipient.certificateSubject = subjectOf(certificate.get());
    }
  }
  // An unknown label or a failed decode leaves the key null. Bytes after the structure are refused
  // too: a 294-byte key in a 295-byte block leaves der one short of end.
  if (!recipient.key || der != end) {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  return recipient;
}

// Why a key of another algorithm cannot be sealed to.
std::string notRsaReason(const core::KeyFileKind& kind, const std::string& path) {
  const std::string key = core::keyInWords(kind.algorithm);
  return path +
         (kind.form == core::KeyForm::kCertificate ? " holds a certificate for " + key
                                                   : " is " + key) +
         "; hybrid zips are sealed to RSA keys";
}

}  // namespace

common::Result<std::string> readPublicKeyFile(const std::string& path) {
  auto content = core::readKeyFile(path, kMaxPublicKeyFileSize);
  if (!content) {
    return common::fail(content.error());
  }
  return std::string(content->begin(), content->end());
}

common::Result<Recipient> parseRecipient(std::string_view text, const std::string& path) {
  const core::KeyFileKind kind = core::describeKeyText(text);
  // An empty algorithm means the text was not recognised; it goes on to the decoders, which give
  // the general format error.
  if (!kind.algorithm.empty() && kind.algorithm != "RSA") {
    return common::fail(notRsaReason(kind, path));
  }
  const std::optional<core::PemBlock> block = core::findFirstPemBlock(text);
  common::Result<Recipient> recipient = block ? fromPemBlock(*block) : fromSshText(text, path);
  // A failed decode leaves entries in the thread's OpenSSL error queue. They are dropped on
  // success and failure alike, so that a later call does not find them.
  ERR_clear_error();
  if (!recipient) {
    return recipient;
  }
  // "PUBLIC KEY" blocks and certificates can carry any algorithm, so the decoded key itself is
  // asked. An RSA-PSS key has a different id and is refused here.
  if (EVP_PKEY_get_base_id(recipient->key.get()) != EVP_PKEY_RSA) {
    return common::fail(std::string(kInvalidPublicKeyFormatText));
  }
  const int bits = EVP_PKEY_get_bits(recipient->key.get());
  if (bits < kMinimumRsaBits) {
    return common::fail("public key too small: " + std::to_string(bits) + " bits, at least " +
                        std::to_string(kMinimumRsaBits) + " needed");
  }
  return recipient;
}

// Given a whole key pair, this still writes the public half alone.
common::Result<std::string> publicKeyPem(EVP_PKEY* key) {
  core::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    return common::fail("failed to encode public key");
  }
  return bioText(bio.get());
}

common::Result<std::string> publicKeyFingerprint(EVP_PKEY* key) {
  // A null pointer makes i2d_PUBKEY allocate the buffer, which is why OPENSSL_free must follow the
  // hashing.
  unsigned char* der = nullptr;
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
    // A space goes before every second byte except the first: 32 bytes give 64 digits and 15
    // spaces, 79 characters in all.
    if (i > 0 && i % 2 == 0) {
      text += ' ';
    }
    // High half first, so the byte 0x3f becomes "3f".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace seal
