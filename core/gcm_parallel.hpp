// Opening large sealed data (nonce, ciphertext, tag; AES-GCM with no
// additional data) on several threads. GCM is counter mode plus a hash that
// is linear in the ciphertext, so each slice is decrypted from its own
// counter block and hashed on its own, and the hashes are joined in the
// field afterwards. The result is exactly that of the single-thread opener,
// errors and their texts included.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/slice_pool.hpp"
#include "core/sliced_stream.hpp"

namespace core {

struct SlicedOpenOptions {
  SliceSizes sizes;  // the slice is rounded down to whole blocks of 16 bytes
  // Tested before each chunk; once requested the opening ends with
  // kCancelledText.
  std::stop_token stop;
  // Told the ciphertext bytes done so far, after each chunk; called from the
  // pool's threads, one call at a time, with a growing count. May be empty.
  std::function<void(std::uint64_t done)> progress;
};

// Opens `sealedSize` bytes of sealed data read through `read` (offsets from
// the nonce's first byte) and hands the plaintext to `write` (offsets from
// the plaintext's first byte), in chunks, from the pool's threads.
//
// The plaintext is not authenticated until this returns success: on any
// failure `write` may have received some or all of it, and the caller must
// discard it. A failing read or write ends the opening with that error; a
// writer that wants the tag's verdict first records its failure and
// returns success.
//
// Failures, in the order checked: the key-size error; kCancelledText for a
// stop already requested; "cipher data too short"; the authentication error
// for data shorter than nonce and tag; "aes-gcm decryption failed" for more
// ciphertext than one GCM message may hold (nothing is read for any of
// these); then read, write and cancel errors; then the authentication error.
common::Result<void> openSealedInSlices(common::ByteView key, std::uint64_t sealedSize,
                                        const RangeReader& read, const RangeWriter& write,
                                        SlicePool& pool, const SlicedOpenOptions& options = {});

}  // namespace core
