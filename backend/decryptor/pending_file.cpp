#include "backend/decryptor/pending_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace backend {
namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the final one, unlikely to exist already.
std::string temporaryName(const std::string& folder) {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Collisions are caught by O_EXCL or link's EEXIST; any bits will do.
    const auto seed =
        reinterpret_cast<std::uintptr_t>(&folder) ^ static_cast<std::uintptr_t>(getpid());
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
  }
  char hex[sizeof random * 2 + 1];
  for (std::size_t i = 0; i < sizeof random; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  }
  return folder + "/.velmora-" + hex + ".tmp";
}

void syncFolder(const std::string& folder) {
  // Makes the rename itself durable. Some file systems refuse fsync on a
  // folder; the file's data is already on disk then, so that is not an error.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

common::Result<PendingFile> PendingFile::create(const std::string& folder,
                                                const std::string& name) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    return PendingFile(fd, name, {});
  }
  // File systems without unnamed files say so with one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return common::fail(common::systemError("open", name, errno));
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string tempPath = temporaryName(folder);
    fd = ::open(tempPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
      return PendingFile(fd, name, std::move(tempPath));
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return common::fail(common::systemError("open", name, errno));
}

PendingFile::PendingFile(int fd, std::string name, std::string tempPath)
    : fd_(fd), name_(std::move(name)), tempPath_(std::move(tempPath)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      size_(other.size_),
      writebackStart_(other.writebackStart_),
      map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    tempPath_ = std::exchange(other.tempPath_, {});
    size_ = other.size_;
    writebackStart_ = other.writebackStart_;
    map_ = std::exchange(other.map_, nullptr);
    mapSize_ = std::exchange(other.mapSize_, 0);
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  if (map_ != nullptr) {
    ::munmap(map_, mapSize_);
    map_ = nullptr;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

common::Result<void> PendingFile::write(common::ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::fail(common::systemError("write", name_, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  startWriteback();
  return {};
}

void PendingFile::startWriteback() {
  // Left alone, a large file piles up as dirty pages until the kernel throttles
  // the writer and the final fsync has it all to do. Starting writeback as the
  // data arrives lets the disk work while the rest is still being decrypted;
  // waiting for the range before keeps the dirty pages bounded. The fsync in
  // commit() stays what makes the file durable, so failures here don't matter.
  constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
  if (size_ - writebackStart_ < kWritebackStep) {
    return;
  }
  ::sync_file_range(fd_, static_cast<off_t>(writebackStart_),
                    static_cast<off_t>(size_ - writebackStart_), SYNC_FILE_RANGE_WRITE);
  if (writebackStart_ >= kWritebackStep) {
    const std::uint64_t previous = writebackStart_ - kWritebackStep;
    ::sync_file_range(
        fd_, static_cast<off_t>(previous), static_cast<off_t>(kWritebackStep),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  writebackStart_ = size_;
}

common::Result<common::ByteView> PendingFile::view() {
  if (size_ == 0) {
    return common::ByteView{};
  }
  if (map_ == nullptr || mapSize_ != size_) {
    if (map_ != nullptr) {
      ::munmap(map_, mapSize_);
      map_ = nullptr;
    }
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      return common::fail(common::systemError("read", name_, errno));
    }
    map_ = map;
    mapSize_ = size_;
  }
  return common::ByteView(static_cast<const std::uint8_t*>(map_), mapSize_);
}

common::Result<void> PendingFile::commit(const std::string& path) {
  if (::fsync(fd_) != 0) {
    return common::fail(common::systemError("write", name_, errno));
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd_, existing.st_mode & 07777) != 0) {
      return common::fail(common::systemError("chmod", name_, errno));
    }
  }
  if (const int error = linkInto(path); error != 0) {
    if (error != EXDEV) {
      return common::fail(common::systemError("open", path, error));
    }
    // The target folder is on another file system than the one the file was
    // made on: copy it there the same all-or-nothing way.
    auto bytes = view();
    if (!bytes) {
      return common::fail(bytes.error());
    }
    auto copied = writeFileAtomically(path, *bytes);
    discard();
    return copied;
  }
  syncFolder(folderOf(path));
  discard();
  return {};
}

int PendingFile::linkInto(const std::string& path) {
  if (tempPath_.empty()) {
    // An unnamed file can only be linked to a free name; the atomic
    // replacement of the final name is the rename that follows.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; tempPath_.empty(); ++attempt) {
      std::string candidate = temporaryName(folderOf(path));
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
          0) {
        tempPath_ = std::move(candidate);
      } else if (errno != EEXIST || attempt == 15) {
        return errno;
      }
    }
  }
  if (::rename(tempPath_.c_str(), path.c_str()) != 0) {
    return errno;
  }
  tempPath_.clear();
  return 0;
}

common::Result<void> writeFileAtomically(const std::string& path, common::ByteView bytes) {
  auto file = PendingFile::create(folderOf(path), path);
  if (!file) {
    return common::fail(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->commit(path);
}

}  // namespace backend
