// The user's RSA private key: loaded from its PEM file, and used once to
// unwrap the package's AES key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/wiped_bytes.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"

namespace backend {

// Given for a key file that is not an unencrypted PKCS #8 RSA key (and
// for a passphrase-protected one when no passphrase can be had).
inline constexpr std::string_view kInvalidKeyFormatText = "invalid private key format";

class PrivateKey {
 public:
  struct State;  // private_key_state.hpp
  explicit PrivateKey(std::unique_ptr<State> state);
  ~PrivateKey();
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;

  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Asked for the passphrase of a passphrase-protected key once its file has
// been read; the passphrase is wiped once used. An error is passed on as
// the loader's error.
using PassphraseSource = std::function<common::Result<std::string>()>;

// Told what a key file refused as a key of the wrong kind
// (kInvalidKeyFormatText) holds, as keyFileKind says it, to tell a person.
using KeyKindReport = std::function<void(std::optional<std::string> kind)>;

// Reads the file's first PEM block and accepts an unencrypted PKCS #8 RSA
// key ("PRIVATE KEY"), or, when a passphrase source is given, one protected
// by a passphrase ("ENCRYPTED PRIVATE KEY"). The file is read once, so it
// may be a pipe; what `refusedKind` is told comes from the same bytes.
common::Result<PrivateKey> loadPrivateKey(const std::string& path,
                                          const PassphraseSource& passphrase = {},
                                          const KeyKindReport& refusedKind = {});

// RSAES-PKCS1-v1_5 decryption of the wrapped AES key, wiped when dropped.
common::Result<WipedBytes> decryptRSA(const PrivateKey& key, common::ByteView wrapped);

// Named by keyFileKind for an SSH public key (a NAME.pub), which has no PEM
// label of its own.
inline constexpr std::string_view kSshPublicKeyKind = "SSH PUBLIC KEY";

// What a refused key file's content holds, to tell a person: the label of
// its first PEM block ("RSA PRIVATE KEY", "CERTIFICATE", ...), read as the
// loader reads it, or kSshPublicKeyKind; nothing when it holds neither.
std::optional<std::string> keyFileKind(std::string_view content);

}  // namespace backend
