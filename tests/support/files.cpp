/*
 * Reads files and folders back as plain values, and changes TMPDIR or the file size limit for the
 * whole process until the object that did so is destroyed.
 */
#include "tests/support/files.hpp"

#include <dirent.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> folderEntries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.insert(name);
      }
    }
    closedir(dir);
  }
  return names;
}

TemporaryFolderIs::TemporaryFolderIs(const std::string& folder) {
  // An unset TMPDIR leaves saved_ without a value, unlike an empty one, so the destructor can
  // unset it again.
  if (const char* old = std::getenv("TMPDIR")) {
    saved_ = old;
  }
  setenv("TMPDIR", folder.c_str(), 1);
}

TemporaryFolderIs::~TemporaryFolderIs() {
  if (saved_) {
    setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  // By default the signal would end the process; ignored, it lets the write fail with EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &saved_) == 0) {
    rlimit limited = saved_;
    // Only the soft limit moves, as an unprivileged process could not raise the hard one again.
    limited.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
}

FileSizeLimit::~FileSizeLimit() {
  if (applied_) {
    setrlimit(RLIMIT_FSIZE, &saved_);
  }
}

}  // namespace testsupport
