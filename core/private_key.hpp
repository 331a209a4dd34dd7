// The user's RSA private key: loaded from its PEM file, and used once to
// unwrap the package's AES key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/key_file_kind.hpp"
#include "core/wiped_bytes.hpp"

namespace core {

// Given for a key file that is not an unencrypted PKCS #8 RSA key (and
// for a passphrase-protected one when no passphrase can be had).
inline constexpr std::string_view kInvalidKeyFormatText = "invalid private key format";

struct PrivateKeyState;  // private_key_state.hpp

class PrivateKey {
 public:
  using State = PrivateKeyState;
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
// (kInvalidKeyFormatText) holds, to tell a person.
using KeyKindReport = std::function<void(const KeyFileKind& kind)>;

// Reads the file's first PEM block and accepts an unencrypted PKCS #8 RSA
// key ("PRIVATE KEY"), or, when a passphrase source is given, one protected
// by a passphrase ("ENCRYPTED PRIVATE KEY"). The file is read once, so it
// may be a pipe; what `refusedKind` is told comes from the same bytes.
common::Result<PrivateKey> loadPrivateKey(const std::string& path,
                                          const PassphraseSource& passphrase = {},
                                          const KeyKindReport& refusedKind = {});

// RSAES-PKCS1-v1_5 decryption of the wrapped AES key, wiped when dropped.
common::Result<WipedBytes> decryptRSA(const PrivateKey& key, common::ByteView wrapped);

}  // namespace core
