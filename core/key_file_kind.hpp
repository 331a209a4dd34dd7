// What a key file holds, told apart for a person when a program cannot use
// it: velmora-decrypt given something that is not its private key, and
// velmora-seal given something that is not the recipient's public key,
// name the file's kind with this one reading, so their hints agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

enum class KeyForm {
  kNothingKnown,
  kPkcs8,           // "PRIVATE KEY"
  kEncryptedPkcs8,  // "ENCRYPTED PRIVATE KEY"
  kPkcs1,           // "RSA PRIVATE KEY"
  kOtherPrivate,    // "EC PRIVATE KEY", "DSA PRIVATE KEY"
  kOpenSsh,         // "OPENSSH PRIVATE KEY"
  kPublicKey,       // "PUBLIC KEY" (SubjectPublicKeyInfo)
  kPkcs1Public,     // "RSA PUBLIC KEY"
  kSshPublicKey,    // as in id_rsa.pub or authorized_keys, or an RFC 4716 block
  kCertificate,     // "CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"
};

// A private key in a later PEM block than the first, which the loaders,
// reading the first block only, never reach.
struct LaterPrivateKey {
  std::string algorithm;  // as KeyFileKind's
  bool passphraseProtected = false;
};

struct KeyFileKind {
  // Of the first well-formed PEM block, as the loaders find it, or of the
  // SSH public key text.
  KeyForm form = KeyForm::kNothingKnown;
  // The key's algorithm, as keyAlgorithmName names it ("RSA", "Ed25519",
  // "EC", ...); empty where it does not show without a passphrase.
  std::string algorithm;
  // "ENCRYPTED PRIVATE KEY", a "Proc-Type: 4,ENCRYPTED" header, or an
  // OpenSSH key with a cipher.
  bool passphraseProtected = false;
  // A UTF-8 byte-order mark before it all: the loaders do not read past
  // one (openssl does), so it hides the block behind it.
  bool byteOrderMark = false;
  // For a certificate or public key first.
  std::optional<LaterPrivateKey> privateKeyAfter;
};

// The kind of the key file whose bytes are `text`. Nothing is decrypted;
// a damaged block is named by its label.
KeyFileKind describeKeyText(std::string_view text);

// "an Ed25519 key", "a DSA key", ...: an algorithm as KeyFileKind names it,
// in words.
std::string keyInWords(std::string_view algorithm);

}  // namespace core
