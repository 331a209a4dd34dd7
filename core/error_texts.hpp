// The error texts that more than one part gives, so that a caller sees the
// same failure whichever way the work went: on one thread or in slices, in
// the decryptor or in the sealer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// The error a decryption stopped through its stop token ends with.
inline constexpr std::string_view kCancelledText = "decryption cancelled";

// Short enough to be made without an allocation of its own.
inline constexpr std::string_view kOutOfMemoryText = "out of memory";

// AES-GCM opening, whichever way the data is opened.
inline constexpr std::string_view kCipherDataTooShort = "cipher data too short";
// OpenSSL 3.0 queues no error for a tag mismatch, so the text is ours.
inline constexpr std::string_view kAuthenticationFailed = "message authentication failed";
inline constexpr std::string_view kGcmDecryptFailed = "aes-gcm decryption failed";
inline constexpr std::string_view kGcmSetupFailed = "failed to set up aes-gcm";

// An AES key that is not 16, 24 or 32 bytes long.
inline std::string invalidAesKeySizeText(std::size_t size) {
  return "invalid aes key size " + std::to_string(size);
}

}  // namespace core
