// Sealing a ZIP archive for a recipient: the sender's side of the hybrid
// zip that the decryptor opens.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "seal/zip_stream_writer.hpp"

namespace seal {

// The failure of a seal that was asked to stop.
inline constexpr std::string_view kSealCancelledText = "sealing cancelled";
// OUTPUT names the archive being sealed, by whatever path: the package would
// replace it.
inline constexpr std::string_view kSameFileText = "INPUT and OUTPUT are the same file";

struct SealOptions {
  // Told what the decryptor would make of the input, when that is anything
  // but a plain "FOLDER.zip"; sealing goes on only when it returns true.
  std::function<bool(std::string_view problem)> acceptProblem = [](std::string_view) {
    return false;
  };
  ZipLimits limits{};
  // Looked at between pieces of the input and once more before the package
  // takes its name: a stop requested by then ends the seal with
  // kSealCancelledText, and nothing is written.
  std::stop_token stop;
};

// Reads the archive at `inputPath` in pieces, seals it with a new AES-256
// key and nonce from the system's generator, wraps the key for `recipient`
// (RSAES-PKCS1-v1_5) and writes the package to `outputPath`: complete, or,
// on any failure, not at all (what was there stays). An `outputPath` that
// is the input itself, or exists and is no regular file, is refused at the
// start.
common::Result<void> sealArchive(EVP_PKEY* recipient, const std::string& inputPath,
                                 const std::string& outputPath, const SealOptions& options = {});

}  // namespace seal
