// Reading back what a test's code under test left in the file system, and
// pointing it at a temporary folder of the test's.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace testsupport {

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// The names in a folder, "." and ".." left out; none when it cannot be read.
std::set<std::string> folderEntries(const std::string& folder);

// Points TMPDIR at `folder` for the life of the object.
class TemporaryFolderIs {
 public:
  explicit TemporaryFolderIs(const std::string& folder);
  TemporaryFolderIs(const TemporaryFolderIs&) = delete;
  TemporaryFolderIs& operator=(const TemporaryFolderIs&) = delete;
  ~TemporaryFolderIs();

 private:
  std::optional<std::string> saved_;
};

// Limits the size of the files this process writes (`ulimit -f`) for the
// life of the object, so that a write fails part way as on a full disk.
// SIGXFSZ is ignored from then on, as the command-line tools ignore it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

}  // namespace testsupport
