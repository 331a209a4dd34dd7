// Where the plaintext goes while it is not yet authenticated: a new unnamed
// file in the output folder, written from a thread of its own. When no file
// can be made there (a missing or read-only folder), the errors of the
// later steps must still come before the write error, so it goes to the
// temporary folder instead, and only when no file can be made anywhere, to
// memory. A write that fails part way drops the rest: the tag is still
// checked, and its failure still comes first. A plaintext in a file may
// instead be written at offsets from several threads, with no thread of its
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/core/background_writer.hpp"
#include "backend/core/output_name.hpp"
#include "backend/core/pending_file.hpp"
#include "backend/core/zip_reader.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"

namespace backend {

class Plaintext {
 public:
  // Throws std::system_error when the writer's thread cannot be started.
  // With `atOffsets`, a plaintext that goes to a file starts no writer and
  // takes writeAt() in place of append().
  explicit Plaintext(const std::string& outputFolder, bool atOffsets = false);

  void append(common::ByteView bytes);
  // True when writeAt() is the way in: a file, asked for at offsets.
  bool atOffsets() const { return file_ && !writer_; }
  // Thread-safe, for ranges that do not overlap.
  void writeAt(std::uint64_t offset, common::ByteView bytes);
  // Ends the writing; the first write failure, if any.
  common::Result<void> close();
  // The inner archive's first entry, its directory read back from the file.
  common::Result<std::optional<ZipEntry>> firstEntry() const;
  common::Result<void> commit(const OutputTarget& target);

 private:
  std::optional<PendingFile> file_;
  std::unique_ptr<BackgroundWriter> writer_;  // goes before file_
  common::Bytes memory_;
  std::mutex failureMutex_;
  std::optional<common::Error> failure_;  // of writeAt
};

}  // namespace backend
