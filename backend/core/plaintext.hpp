// Where the plaintext goes while it is not yet authenticated: a new unnamed
// file in the output folder, written from a thread of its own. When no file
// can be made there (a missing or read-only folder), the errors of the
// later steps must still come before the write error, so it goes to the
// temporary folder instead, and only when no file can be made anywhere, to
// memory. A write that fails part way drops the rest: the tag is still
// checked, and its failure still comes first.
#pragma once

#include <memory>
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
  explicit Plaintext(const std::string& outputFolder);

  void append(common::ByteView bytes);
  // Ends the writing; the first write failure, if any.
  common::Result<void> close();
  // The inner archive's first entry, its directory read back from the file.
  common::Result<std::optional<ZipEntry>> firstEntry() const;
  common::Result<void> commit(const OutputTarget& target);

 private:
  std::optional<PendingFile> file_;
  std::unique_ptr<BackgroundWriter> writer_;  // goes before file_
  common::Bytes memory_;
};

}  // namespace backend
