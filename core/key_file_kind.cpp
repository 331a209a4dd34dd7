/*
 * Works out what a key file's text holds from its labels and outer structure, without decrypting
 * anything. The first PEM block decides: its label gives the form, and its DER, its header lines
 * or its OpenSSH header fill in the algorithm and whether a passphrase is needed. SSH public key
 * text is tried only when no PEM block is found. When the first block is a certificate or public
 * key, the blocks after it are searched for a private key, each described by the same routine as
 * the first.
 */
#include "core/key_file_kind.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <utility>

#include "common/unique_handle.hpp"
#include "core/openssl_handles.hpp"
#include "core/pem.hpp"
#include "core/ssh_key_text.hpp"

namespace core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A file of certificates before its key (a chain) is looked through this
// far for the key.
constexpr int kMaxBlocksLookedAt = 16;

using Certificate = common::UniqueHandle<X509, X509_free>;
using PublicKeyInfo = common::UniqueHandle<X509_PUBKEY, X509_PUBKEY_free>;

std::string algorithmOfOid(const ASN1_OBJECT* algorithm) {
  static constexpr std::array<std::pair<int, std::string_view>, 11> kNames = {{
      {NID_rsaEncryption, "RSA"},
      {NID_rsassaPss, "RSA-PSS"},
      {NID_X9_62_id_ecPublicKey, "EC"},
      {NID_sm2, "SM2"},
      {NID_ED25519, "Ed25519"},
      {NID_ED448, "Ed448"},
      {NID_X25519, "X25519"},
      {NID_X448, "X448"},
      {NID_dsa, "DSA"},
      {NID_dhKeyAgreement, "DH"},
      {NID_dhpublicnumber, "DH"},
  }};
  // An identifier OpenSSL does not know comes back as NID_undef, which is not in the table, so it
  // ends as the empty name.
  const int nid = OBJ_obj2nid(algorithm);
  for (const auto& [known, name] : kNames) {
    if (nid == known) {
      return std::string(name);
    }
  }
  return "";
}

std::string algorithmOfPublicKeyInfo(const X509_PUBKEY* info) {
  ASN1_OBJECT* algorithm = nullptr;
  // The null check covers a public key whose DER did not parse: algorithmOfBlock passes its empty
  // handle straight on.
  if (info == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, info) != 1) {
    return "";
  }
  return algorithmOfOid(algorithm);
}

// The algorithm a block's DER names, for the labels that carry one in the
// clear; only the outer structure is parsed, and no key is made of it.
std::string algorithmOfBlock(const PemBlock& block) {
  // The d2i functions move the pointer they are given past what they parsed, so they get this
  // local one and the block's body stays as it is.
  const unsigned char* der = block.body.data();
  const long size = static_cast<long>(block.body.size());
  if (block.label == "PRIVATE KEY") {
    Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &der, size));
    // Borrowed from info, not owned: it must be turned into a name before info is freed at the
    // return.
    const ASN1_OBJECT* algorithm = nullptr;
    if (!info || PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1) {
      return "";
    }
    return algorithmOfOid(algorithm);
  }
  if (block.label == "PUBLIC KEY") {
    PublicKeyInfo info(d2i_X509_PUBKEY(nullptr, &der, size));
    return algorithmOfPublicKeyInfo(info.get());
  }
  // A trusted certificate is a certificate with trust settings after it.
  Certificate certificate(d2i_X509_AUX(nullptr, &der, size));
  return certificate ? algorithmOfPublicKeyInfo(X509_get_X509_PUBKEY(certificate.get())) : "";
}

// The lines of the block that begins with "-----BEGIN label-----" hold a
// "Proc-Type: 4,ENCRYPTED" header (RFC 1421): an OpenSSL "traditional" key
// encrypted with a passphrase.
bool hasEncryptedHeader(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::size_t at = text.find(begin);
  if (at == std::string_view::npos) {
    return false;
  }
  std::string_view rest = text.substr(at + begin.size());
  for (;;) {
    // The first pass skips what is left of the BEGIN line, and each later pass steps over one
    // header line. Text that runs out of newlines holds no such header.
    const std::size_t next = rest.find('\n');
    if (next == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(next + 1);
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // Base64 has no colon, so the first line without one, a blank line included, ends the headers.
    // A key with no headers therefore stops at its first line of body.
    if (line.find(':') == std::string_view::npos) {
      return false;  // the body: the headers are over
    }
    if (line.starts_with("Proc-Type:") && line.find("ENCRYPTED") != std::string_view::npos) {
      return true;
    }
  }
}

struct Labelled {
  KeyForm form;
  std::string_view algorithm;  // when the label alone says it
};

// Labels are matched whole, so one that merely contains a known label gives kNothingKnown.
Labelled formOfLabel(std::string_view label) {
  static constexpr std::array<std::pair<std::string_view, Labelled>, 11> kLabels = {{
      {"PRIVATE KEY", {KeyForm::kPkcs8, ""}},
      {"ENCRYPTED PRIVATE KEY", {KeyForm::kEncryptedPkcs8, ""}},
      {"RSA PRIVATE KEY", {KeyForm::kPkcs1, "RSA"}},
      {"EC PRIVATE KEY", {KeyForm::kOtherPrivate, "EC"}},
      {"DSA PRIVATE KEY", {KeyForm::kOtherPrivate, "DSA"}},
      {"OPENSSH PRIVATE KEY", {KeyForm::kOpenSsh, ""}},
      {"PUBLIC KEY", {KeyForm::kPublicKey, ""}},
      {"RSA PUBLIC KEY", {KeyForm::kPkcs1Public, "RSA"}},
      {"CERTIFICATE", {KeyForm::kCertificate, ""}},
      {"TRUSTED CERTIFICATE", {KeyForm::kCertificate, ""}},
      {"X509 CERTIFICATE", {KeyForm::kCertificate, ""}},
  }};
  for (const auto& [known, labelled] : kLabels) {
    if (label == known) {
      return labelled;
    }
  }
  return {KeyForm::kNothingKnown, ""};
}

bool isPrivate(KeyForm form) {
  return form == KeyForm::kPkcs8 || form == KeyForm::kEncryptedPkcs8 || form == KeyForm::kPkcs1 ||
         form == KeyForm::kOtherPrivate || form == KeyForm::kOpenSsh;
}

// Needs the text as well as the block, because the encryption header of a traditional key is
// looked up there by label. The form comes from the label alone, so damaged contents can leave the
// algorithm empty but do not change the form.
KeyFileKind kindOfBlock(std::string_view text, const PemBlock& block) {
  const Labelled labelled = formOfLabel(block.label);
  KeyFileKind kind;
  kind.form = labelled.form;
  kind.algorithm = labelled.algorithm;
  switch (kind.form) {
    case KeyForm::kPkcs8:
    case KeyForm::kPublicKey:
    case KeyForm::kCertificate:
      // Replaces the empty name from the label table; it stays empty when the DER does not parse
      // or names an algorithm outside the list.
      kind.algorithm = algorithmOfBlock(block);
      break;
    case KeyForm::kEncryptedPkcs8:
      kind.passphraseProtected = true;
      break;
    case KeyForm::kPkcs1:
    case KeyForm::kOtherPrivate:
      kind.passphraseProtected = hasEncryptedHeader(text, block.label);
      break;
    case KeyForm::kOpenSsh:
      // If the header cannot be read, the form stays kOpenSsh with no algorithm and no passphrase
      // reported.
      if (auto header = readOpenSshKeyHeader({block.body.data(), block.body.size()})) {
        kind.algorithm = sshKeyAlgorithm(header->type);
        kind.passphraseProtected = header->encrypted;
      }
      break;
    default:
      break;
  }
  return kind;
}

// The text after the end line of the first block labelled `label`.
std::string_view afterBlock(std::string_view text, std::string_view label) {
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t at = text.find(end);
  // Without an end line there is nothing left to search, hence the empty view.
  return at == std::string_view::npos ? std::string_view() : text.substr(at + end.size());
}

// Looks only past the first block, which the caller has already described. For a certificate,
// another certificate and a key, the first pass sees the second certificate and the second pass
// returns the key. At most kMaxBlocksLookedAt blocks are tried, whatever the file's length.
std::optional<LaterPrivateKey> privateKeyAfter(std::string_view text, std::string_view label) {
  std::string_view rest = afterBlock(text, label);
  for (int looked = 0; looked < kMaxBlocksLookedAt; ++looked) {
    std::optional<PemBlock> block = findFirstPemBlock(rest);
    if (!block) {
      return std::nullopt;
    }
    const KeyFileKind later = kindOfBlock(rest, *block);
    if (isPrivate(later.form)) {
      return LaterPrivateKey{later.algorithm, later.passphraseProtected};
    }
    // Cutting the text here makes each pass move on, even when blocks share a label as in a chain.
    rest = afterBlock(rest, block->label);
  }
  return std::nullopt;
}

}  // namespace

KeyFileKind describeKeyText(std::string_view text) {
  const bool byteOrderMark = text.starts_with(kByteOrderMark);
  if (byteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  KeyFileKind kind;
  if (std::optional<PemBlock> block = findFirstPemBlock(text)) {
    kind = kindOfBlock(text, *block);
    // A file that starts with a private key is not searched further.
    if (kind.form == KeyForm::kPublicKey || kind.form == KeyForm::kPkcs1Public ||
        kind.form == KeyForm::kCertificate) {
      kind.privateKeyAfter = privateKeyAfter(text, block->label);
    }
  } else if (std::vector<SshPublicKey> keys = findSshPublicKeys(text); !keys.empty()) {
    kind.form = KeyForm::kSshPublicKey;
    kind.algorithm = sshKeyAlgorithm(keys.front().type);
  }
  // Set last, since the assignment from kindOfBlock above replaces the whole of kind and would
  // lose it.
  kind.byteOrderMark = byteOrderMark;
  // Nothing stale may reach the next call on this thread.
  ERR_clear_error();
  return kind;
}

// Expects a name: KeyFileKind leaves the algorithm empty when it is not known, and that would give
// no sensible phrase.
std::string keyInWords(std::string_view algorithm) {
  // Of the names given, only these are said with a consonant first.
  const bool consonant = algorithm == "DSA" || algorithm == "DH";
  return (consonant ? "a " : "an ") + std::string(algorithm) + " key";
}

}  // namespace core
