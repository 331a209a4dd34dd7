// Hybrid zip packages for tests, seeds and benchmarks: an inner archive,
// sealed with a fresh AES key that is wrapped for an RSA key.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "tests/support/zip_writer.hpp"

namespace testsupport {

// A small sound ZIP archive whose entries carry these names, in this order.
common::Bytes innerArchive(const std::vector<std::string>& names);

struct SealedParts {
  common::Bytes wrappedKey;  // content of encrypted_key.bin
  common::Bytes sealedData;  // content of encrypted_data.bin
};

// Seals `inner` with a new AES key of aesKeySize bytes, wrapped for `key`.
// A size AES does not take gives random bytes in place of sealed data.
SealedParts seal(EVP_PKEY* key, common::ByteView inner, std::size_t aesKeySize = 32);

// The two entries of a package, stored (0) or deflated (8).
std::vector<ZipWriterEntry> packageEntries(const SealedParts& parts, std::uint16_t method = 0);

// A whole package for `inner`, sealed for `key`.
common::Bytes hybridZip(EVP_PKEY* key, common::ByteView inner, std::uint16_t method = 0);

}  // namespace testsupport
