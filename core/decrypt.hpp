#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "core/error_texts.hpp"
#include "core/private_key.hpp"
#include "core/sliced_stream.hpp"

namespace core {

class SlicePool;

// Receives each listing line, line feed included.
using LineWriter = std::function<void(std::string_view line)>;

// Told how much of the sealed data has been opened so far, after each chunk.
// `total` is the size the package declares for it, so it is a guide only.
using ProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes straight to file descriptor 1, so each line is out as soon as it is
// written, whatever standard output is connected to; on a terminal, control
// characters from the package are shown escaped.
void writeStandardOutput(std::string_view line);

struct DecryptOptions {
  LineWriter writeLine = writeStandardOutput;
  // Tested between chunks of work; once a stop is requested the decryption
  // ends with kCancelledText and writes nothing.
  std::stop_token stop;
  ProgressReport progress;  // may be empty
  // Asked when the key file holds a passphrase-protected key; without one
  // (the window) such a key is refused as a key of the wrong kind.
  PassphraseSource passphrase;
  // Told what the key file holds when it is refused as a key of the wrong
  // kind, from the bytes read for the key; may be empty.
  KeyKindReport keyRefused;
  // The process's pool, for the passes over a large stored entry: the CRC-32
  // of any such entry in the listing, and the opening and writing of such
  // sealed data when its plaintext goes to a file. The progress report is
  // then called from the pool's threads, one call at a time. The pool must
  // outlive the call. Without one, or with a pool of one thread, each entry
  // is read on the calling thread and the sealed data is opened there, read
  // ahead and written by a thread each, as is every deflated or smaller
  // entry; where no thread can be started, the calling thread reads and
  // writes as well.
  SlicePool* pool = nullptr;
  // How such a pass cuts the entry, and from what size on; tests make both
  // small so that small packages take the sliced path.
  SliceSizes slices;
  std::uint64_t slicingThreshold = kSlicingThreshold;
};

// Reads the package, unwraps the AES key with the private key, opens the
// sealed inner archive and writes it into the output folder. Returns the
// path of the file written.
common::Result<std::string> decryptHybridZip(const std::string& packagePath,
                                             const std::string& keyPath,
                                             const std::string& outputFolder,
                                             const DecryptOptions& options = {});

}  // namespace core
