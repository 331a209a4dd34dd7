// A file that takes its final name only once it is complete: written as a
// new, unnamed file in the target's folder, flushed to disk, then moved over
// the final name in one atomic step. Until then, and on every failure, the
// final name keeps what it had (or stays absent).
#pragma once

#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace backend {

class PendingFile {
 public:
  // A new file in `folder`: unnamed (O_TMPFILE) where the file system allows
  // it, else under a hidden temporary name that is removed on every way out.
  // `name` is the file's eventual path, used in error texts.
  static common::Result<PendingFile> create(const std::string& folder, const std::string& name);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  common::Result<void> write(common::ByteView bytes);
  // A read-only view of everything written so far; valid while the file lives.
  common::Result<common::ByteView> view();
  // Flushes the file and gives it the name `path`, replacing what was there.
  // An existing file's permission bits carry over; a new one has 0644 less
  // the umask. `path` may lie in another folder than the one it was made in.
  common::Result<void> commit(const std::string& path);

 private:
  PendingFile(int fd, std::string name, std::string tempPath);
  // 0, or the errno of the failed link or rename.
  int linkInto(const std::string& path);
  void discard();
  void startWriteback();

  int fd_ = -1;
  std::string name_;
  std::string tempPath_;  // empty while the file is unnamed
  std::uint64_t size_ = 0;
  std::uint64_t writebackStart_ = 0;
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
};

// Writes `bytes` as a new file at `path` in the same all-or-nothing way.
common::Result<void> writeFileAtomically(const std::string& path, common::ByteView bytes);

}  // namespace backend
