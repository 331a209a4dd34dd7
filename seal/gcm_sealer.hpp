// Sealing data the way the decryptor opens it: AES-GCM with the format's
// nonce, no additional data, the tag after the ciphertext.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/unique_handle.hpp"
#include "core/aes_gcm_cipher.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"

#include <openssl/evp.h>

namespace seal {

using GcmTag = std::array<std::uint8_t, core::kTagSize>;

class GcmSealer {
 public:
  // The key is 16, 24 or 32 bytes; the nonce must never be used twice with it.
  static common::Result<GcmSealer> create(common::ByteView key, common::ByteView nonce);

  // Encrypts `plain` into `out`, which must be at least as large.
  common::Result<void> update(common::ByteView plain, std::uint8_t* out);
  common::Result<GcmTag> finish();

 private:
  explicit GcmSealer(core::CipherContext context) : context_(std::move(context)) {}
  core::CipherContext context_;
};

}  // namespace seal
