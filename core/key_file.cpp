#include "core/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/retry_interrupted.hpp"
#include "common/unique_fd.hpp"

namespace core {

common::Result<WipedBytes> readKeyFile(const std::string& path, std::size_t bound) {
  common::UniqueFd fd(
      common::retryInterrupted([&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  // Sized to the file plus one byte, so that a key file is read in one
  // call and the next sees its end; other files (a pipe) grow the buffer as
  // needed, up to the bound and one byte past it, which tells a file that is
  // too large.
  struct stat info {};
  std::size_t room = 64 * 1024;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    room = static_cast<std::size_t>(
               std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), bound)) +
           1;
  }
  WipedBytes content(room);
  std::size_t size = 0;
  for (;;) {
    if (size == content.size()) {
      if (size > bound) {
        return common::fail(common::systemError("read", path, EFBIG));
      }
      content.resize(std::min(2 * content.size(), bound + 1));
    }
    ssize_t got = ::read(fd.get(), content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", path, errno));
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  content.resize(size);
  return content;
}

}  // namespace core
