// Reading back what a test's code under test left in the file system, and
// pointing it at a temporary folder of the test's.
#pragma once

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

}  // namespace testsupport
