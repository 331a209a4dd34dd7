// Reading a key file whole, once: it may be a pipe, and what it holds is
// looked at twice (for the key, and for a person when it is the wrong one).
#pragma once

#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "core/wiped_bytes.hpp"

namespace core {

// A PEM private key is a few KiB; the bound only keeps /dev/zero or a stray
// huge file from taking all memory.
inline constexpr std::size_t kMaxKeyFileSize = std::size_t{16} << 20;

// The file's bytes, wiped when dropped; "read PATH: file too large" when it
// holds more than `bound` bytes.
common::Result<WipedBytes> readKeyFile(const std::string& path,
                                       std::size_t bound = kMaxKeyFileSize);

}  // namespace core
