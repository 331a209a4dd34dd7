#include "cli/key_hint.hpp"

#include <algorithm>

#include "backend/core/private_key.hpp"

namespace cli {
namespace {

// The path as a shell word, so the command can be pasted as it is shown.
std::string shellWord(std::string_view path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./+=:,@%").find(c) != std::string_view::npos;
  });
  if (plain) {
    return std::string(path);
  }
  std::string quoted = "'";
  for (char c : path) {
    // '"'"' rather than '\'': messages show a backslash doubled.
    quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  }
  return quoted + "'";
}

// key.pem gives key-pkcs8.pem beside it; id_rsa gives id_rsa-pkcs8.pem.
std::string convertedName(std::string_view path) {
  std::string_view stem = path;
  if (stem.ends_with(".pem")) {
    stem.remove_suffix(4);
  }
  return std::string(stem) + "-pkcs8.pem";
}

}  // namespace

std::optional<std::string> keyHint(std::string_view error, const std::string& keyPath,
                                   const std::optional<std::string>& label,
                                   bool passphraseCouldBeGiven) {
  if (error != backend::kInvalidKeyFormatText) {
    return std::nullopt;
  }
  if (!label) {
    return std::nullopt;
  }
  const std::string file = shellWord(keyPath);
  std::string hint;
  if (*label == "ENCRYPTED PRIVATE KEY" && !passphraseCouldBeGiven) {
    hint = file +
           " holds a passphrase-protected key; run velmora-decrypt on a terminal to be asked for "
           "its passphrase, or give it with --passphrase-fd N";
  } else if (*label == "RSA PRIVATE KEY") {
    hint = file + " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 -topk8 " +
           "-nocrypt -in " + file + " -out " + shellWord(convertedName(keyPath));
  } else if (*label == "OPENSSH PRIVATE KEY") {
    hint = file + " holds an OpenSSH private key; convert it to PKCS #8 in place with: " +
           "ssh-keygen -p -m PKCS8 -f " + file;
  } else if (*label == "PUBLIC KEY" || *label == "RSA PUBLIC KEY") {
    hint = file + " holds a public key, the public half of a key pair; decrypting needs the " +
           "private key";
  } else if (*label == backend::kSshPublicKeyKind) {
    hint = file + " holds an SSH public key, the public half of a key pair; decrypting needs " +
           "the private key";
  } else if (*label == "CERTIFICATE" || *label == "TRUSTED CERTIFICATE" ||
             *label == "X509 CERTIFICATE") {
    hint = file + " holds a certificate, which carries only the public half of a key pair; " +
           "decrypting needs the private key";
  } else {
    return std::nullopt;
  }
  return "velmora-decrypt: hint: " + hint;
}

}  // namespace cli
