// Opening the sealed data: a 12-byte nonce, the ciphertext, a 16-byte tag,
// AES-GCM with no additional data.
#pragma once

#include <functional>
#include <memory>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace core {

// Receives plaintext as it is produced. It is not authenticated until
// GcmOpener::finish succeeds, so a sink must keep it away from any place a
// reader could take it for the result.
using PlaintextSink = std::function<common::Result<void>(common::ByteView)>;

// Streaming form: feed the sealed data in pieces of any size.
class GcmOpener {
 public:
  // Fails with the key-size error when the key is not 16, 24 or 32 bytes.
  static common::Result<GcmOpener> create(common::ByteView key);
  ~GcmOpener();
  GcmOpener(GcmOpener&&) noexcept;
  GcmOpener& operator=(GcmOpener&&) noexcept;

  common::Result<void> update(common::ByteView sealed, const PlaintextSink& sink);
  // "cipher data too short" under 12 bytes, else the authentication error
  // unless the tag verifies.
  common::Result<void> finish(const PlaintextSink& sink);

  struct State;

 private:
  explicit GcmOpener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whole-buffer form: the inner archive, or an error and no bytes.
common::Result<common::Bytes> decryptAES(common::ByteView sealed, common::ByteView key);

}  // namespace core
