// The hybrid zip as both sides lay it out: a ZIP archive whose two entries
// are the AES key wrapped for the recipient and the sealed inner archive,
// that is the nonce, the AES-GCM ciphertext and the tag, with no
// additional data. The decryptor, the sealer and the fixtures that build
// packages take these from here, so that the sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

// Found by their whole names, at the top level of the package.
inline constexpr std::string_view kWrappedKeyName = "encrypted_key.bin";
inline constexpr std::string_view kSealedDataName = "encrypted_data.bin";

// The sealed data's layout: nonce, ciphertext, tag.
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// One GCM message holds at most 2^39 - 256 bits; the 32-bit block counter
// would wrap beyond it (and counter mode would carry into the nonce where
// GCM does not), so OpenSSL stops there too, and no package holds more.
inline constexpr std::uint64_t kMaxCiphertextSize = (std::uint64_t{1} << 36) - 32;

}  // namespace core
