// The texts AES-GCM opening fails with, whichever way the data is opened:
// on one thread or in slices, a caller sees the same errors.
#pragma once

#include <string_view>

namespace backend {

inline constexpr std::string_view kCipherDataTooShort = "cipher data too short";
// OpenSSL 3.0 queues no error for a tag mismatch, so the text is ours.
inline constexpr std::string_view kAuthenticationFailed = "message authentication failed";
inline constexpr std::string_view kGcmDecryptFailed = "aes-gcm decryption failed";
inline constexpr std::string_view kGcmSetupFailed = "failed to set up aes-gcm";

}  // namespace backend
