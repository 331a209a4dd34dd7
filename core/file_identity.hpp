// What makes two paths name one file: its device and inode, which every
// path and every link to it share.
#pragma once

#include <sys/stat.h>

namespace core {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  static FileIdentity of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace core
