// Reading a key file whole, once: it may be a pipe, and what it holds is
// looked at twice (for the key, and for a person when it is the wrong one).
#pragma once

#include <string>

#include "backend/core/wiped_bytes.hpp"
#include "common/error.hpp"

namespace backend {

// The file's bytes, wiped when dropped; "read PATH: file too large" past
// a bound no key file comes near.
common::Result<WipedBytes> readKeyFile(const std::string& path);

}  // namespace backend
