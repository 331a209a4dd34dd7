// A file that takes its final name only once it is complete: written as a
// new, unnamed file, flushed to disk, then moved over the final name in one
// atomic step. Until then, and on every failure, the final name keeps what
// it had (or stays absent).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "core/file_identity.hpp"
#include "core/output_name.hpp"

namespace core {

// A folder for PendingFile::create, symlinks followed: it is the folder the
// user chose, or the temporary folder. "open `name`: ..." on failure.
common::Result<common::UniqueFd> openFolder(const std::string& path, const std::string& name);

class PendingFile {
 public:
  // A new file in `folder` (the descriptor is duplicated), readable and
  // writable by its owner only until commit() has moved it into place. It
  // is unnamed where the file system allows (O_TMPFILE); elsewhere it gets a
  // hidden temporary name, removed on every way out and by
  // abandonPendingFiles(). `name` is what error texts call the file.
  static common::Result<PendingFile> create(int folder, std::string name);
  // A new file beside where `target` goes, reached as commit() reaches it.
  static common::Result<PendingFile> createFor(const OutputTarget& target);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  common::Result<void> write(common::ByteView bytes);
  // Writes `bytes` at `offset`, leaving the file position alone; safe to call
  // from several threads at once for ranges that do not overlap. A file is
  // written either this way or with write(), not both.
  common::Result<void> writeAt(std::uint64_t offset, common::ByteView bytes) const;
  // For reading back what was written (with pread); valid while the file lives.
  int descriptor() const { return fd_.get(); }
  // Flushes the file and gives it the target's name, replacing what was
  // there. An existing file's permission bits (0777) carry over; a new one
  // has 0644 less the umask. They are given just before the file takes its
  // final name, so that no one sees it there with other bits. The target's
  // own part of the path is resolved beneath its folder and never through a
  // symbolic link. The target may lie on another file system than the one
  // the file was made on.
  common::Result<void> commit(const OutputTarget& target);

  struct NamedTemp;

 private:
  PendingFile(common::UniqueFd fd, std::string name, std::unique_ptr<NamedTemp> temp);
  int place(int folder, const std::string& leaf);
  void discard();
  void startWriteback();

  common::UniqueFd fd_;
  std::string name_;
  std::unique_ptr<NamedTemp> temp_;  // null while the file is unnamed
  std::uint64_t size_ = 0;
  std::uint64_t writebackStart_ = 0;
};

// Whether `target`, reached as commit() reaches it, names `file` now, so
// that a commit would replace it; false also where it cannot be reached.
bool targetNames(const OutputTarget& target, const FileIdentity& file);

// Writes `bytes` as a new file at `target` in the same all-or-nothing way.
common::Result<void> writeFileAtomically(const OutputTarget& target, common::ByteView bytes);

// For a process that must end now, from any thread: removes every named
// temporary file that still exists, and makes every later commit and every
// later named file fail, so that no final name changes from here on.
void abandonPendingFiles();

}  // namespace core
