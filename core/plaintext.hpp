// Where the plaintext goes while it is not yet authenticated: a new unnamed
// file in the output folder, written from a thread of its own. When no file
// can be made there (a missing or read-only folder), the errors of the
// later steps must still come before the write error, so it goes to the
// temporary folder instead, and only when no file can be made anywhere, to
// memory. Memory keeps only the last bytes, up to a bound: the inner
// archive's directory, which the later steps read, is at its end. A write
// that fails part way keeps the rest the same way, and the last bytes that
// did reach the file are read back, so the tag and the inner archive are
// still checked, and their failures still come first.
// A plaintext in a file may instead be written at offsets from several
// threads, with no thread of its own; after a failed write, what falls in
// the last bytes is kept the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/background_writer.hpp"
#include "core/kept_tail.hpp"
#include "core/output_name.hpp"
#include "core/pending_file.hpp"
#include "core/zip_reader.hpp"

namespace core {

class Plaintext {
 public:
  // What memory may keep: room for a directory of some 150,000 entries,
  // well inside what a decryption may take in all.
  static constexpr std::size_t kMemoryBound = std::size_t{16} << 20;

  // With `sizeAtOffsets`, the plaintext's size, a plaintext that goes to a
  // file starts no writer and takes writeAt() in place of append().
  explicit Plaintext(const std::string& outputFolder,
                     std::optional<std::uint64_t> sizeAtOffsets = std::nullopt,
                     std::size_t memoryBound = kMemoryBound);
  Plaintext(const Plaintext&) = delete;
  Plaintext& operator=(const Plaintext&) = delete;

  void append(common::ByteView bytes);
  // True when writeAt() is the way in: a file, asked for at offsets.
  bool atOffsets() const { return writtenAtOffsets_; }
  // Thread-safe, for ranges that do not overlap. The first failure is kept
  // and returned by close().
  void writeAt(std::uint64_t offset, common::ByteView bytes);
  // Ends the writing. Fails with the write failure (or with the failure to
  // make a file anywhere) when what could be kept does not show the inner
  // archive's first entry.
  common::Result<void> close();
  // The inner archive's first entry, its directory read back from the file
  // or from what memory kept.
  common::Result<std::optional<NamedZipEntry>> firstEntry() const;
  // Gives the plaintext its final name, or returns the write failure.
  common::Result<void> commit(const OutputTarget& target);

 private:
  common::Result<void> findFirstInTail();
  void keepUnwritten(std::uint64_t offset, common::ByteView bytes);

  // Declared before the writer, which writes to the file and hands the
  // tail what it could not write: it is gone before them.
  std::optional<PendingFile> file_;
  std::size_t memoryBound_;
  KeptTail tail_;
  bool tailLost_ = false;  // memory ran out for the tail
  std::uint64_t appended_ = 0;
  // Why no file could be made in the output folder, then in the temporary
  // folder; or why writing the file failed.
  std::optional<common::Error> outputFolderFailure_;
  std::optional<common::Error> temporaryFolderFailure_;
  std::optional<common::Error> writeFailure_;
  std::optional<common::Result<std::optional<NamedZipEntry>>> keptFirst_;
  bool writtenAtOffsets_ = false;
  std::uint64_t sizeAtOffsets_ = 0;
  // writeAt's first failure, and the plaintext's last bytes after a failed
  // write, what reached the file read back at close(); writeAt changes
  // them under the mutex.
  std::mutex offsetFailureMutex_;
  std::optional<common::Error> offsetFailure_;
  std::optional<GatheredTail> gathered_;
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace core
