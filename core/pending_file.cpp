#include "core/pending_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/retry_interrupted.hpp"

namespace core {

// A temporary name that exists in the file system: the folder it is in and
// its last element.
struct PendingFile::NamedTemp {
  common::UniqueFd folder;
  std::string leaf;
};

namespace {

using NamedTemp = PendingFile::NamedTemp;

// How much written data is handed to the disk at a time.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Every named temporary file of the process, so that one that must end at
// once can remove them all from whatever thread notices.
struct TempRegistry {
  std::mutex mutex;
  std::vector<NamedTemp*> live;
  bool abandoned = false;
};

TempRegistry& registry() {
  static TempRegistry instance;
  return instance;
}

// Removes the file behind `temp` unless abandonPendingFiles() already did.
void removeTemp(NamedTemp* temp) {
  TempRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = std::find(r.live.begin(), r.live.end(), temp);
  if (it != r.live.end()) {
    ::unlinkat(temp->folder.get(), temp->leaf.c_str(), 0);
    r.live.erase(it);
  }
}

// A hidden name, unlikely to exist already.
std::string temporaryLeaf() {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Collisions are caught by O_EXCL or link's EEXIST; any bits will do.
    const auto seed =
        reinterpret_cast<std::uintptr_t>(&random) ^ static_cast<std::uintptr_t>(getpid());
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
  }
  char hex[sizeof random * 2 + 1];
  for (std::size_t i = 0; i < sizeof random; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  }
  return std::string(".velmora-") + hex + ".tmp";
}

// Makes a new name under `folder` for a file through `make(leaf)`, which
// returns 0 or an errno. It is registered under the same lock, so that no
// moment exists in which it could outlive an abandoned process. Null, with
// `error` set, on failure.
template <class Make>
std::unique_ptr<NamedTemp> makeNamed(int folder, Make&& make, int& error) {
  auto temp = std::make_unique<NamedTemp>();
  temp->folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!temp->folder) {
    error = errno;
    return nullptr;
  }
  TempRegistry& r = registry();
  error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    std::lock_guard lock(r.mutex);
    if (r.abandoned) {
      error = ECANCELED;
      break;
    }
    temp->leaf = temporaryLeaf();
    // Room first: a name made and then not registered, for want of
    // memory, would be left behind.
    r.live.reserve(r.live.size() + 1);
    error = make(temp->leaf);
    if (error == 0) {
      r.live.push_back(temp.get());
      return temp;
    }
  }
  return nullptr;
}

// umask() tells the mask only by setting it, which changes it for every
// thread until it is set back. Static initialisation runs before main,
// while the process has no other thread, so it is done once here, for a
// process that cannot read its /proc.
const mode_t startupUmask = [] {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}();

mode_t currentUmask() {
  // Read where /proc is mounted: the process may have changed it since.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      const std::string_view digits = std::string_view(line).substr(6);
      const std::size_t first = digits.find_first_not_of(" \t");
      unsigned mask = 0;
      if (first != std::string_view::npos &&
          std::from_chars(digits.data() + first, digits.data() + digits.size(), mask, 8).ec ==
              std::errc()) {
        return static_cast<mode_t>(mask) & 0777;
      }
    }
  }
  return startupUmask & 0777;
}

// An unnamed file is given a name through its link in /proc: the one way
// to do so without privileges.
std::string procLink(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Whether that link leads to the file. A process may have no /proc, or an
// empty one (a mount namespace of its own); its files are named from the
// start then.
bool linkableThroughProc(int fd) {
  struct stat direct {};
  struct stat linked {};
  return ::fstat(fd, &direct) == 0 && ::stat(procLink(fd).c_str(), &linked) == 0 &&
         direct.st_dev == linked.st_dev && direct.st_ino == linked.st_ino;
}

void syncFolder(int folder) {
  // Makes the rename itself durable. Some file systems refuse fsync on a
  // folder; the file's data is already on disk then, so that is not an error.
  const common::UniqueFd fd(common::retryInterrupted(
      [folder] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd) {
    ::fsync(fd.get());
  }
}

// The folder in which the target's last element lies, reached from the
// output folder without leaving it and without following any symbolic
// link: a package must not write through a link that already sits in the
// folder. No folder is created.
struct ResolvedTarget {
  common::UniqueFd parent;
  std::string leaf;
};

common::Error openError(const OutputTarget& target, int error) {
  if (error == ELOOP || error == EXDEV) {
    return common::Error("open " + target.path + ": path leads through a symbolic link");
  }
  return common::systemError("open", target.path, error);
}

common::Result<ResolvedTarget> resolve(const OutputTarget& target) {
  auto folder = openFolder(target.folder, target.path);
  if (!folder) {
    return common::fail(folder.error());
  }
  ResolvedTarget resolved;
  const std::size_t slash = target.relative.rfind('/');
  if (slash == std::string::npos) {
    resolved.parent = std::move(*folder);
    resolved.leaf = target.relative;
    return resolved;
  }
  const std::string within = target.relative.substr(0, slash);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, folder->get(), within.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return common::fail(openError(target, errno));
  }
  resolved.parent.reset(static_cast<int>(fd));
  resolved.leaf = target.relative.substr(slash + 1);
  return resolved;
}

// An existing regular file's permission bits carry over, nothing more: a
// setuid or sticky bit must not land on content the package chose.
mode_t finalMode(const ResolvedTarget& target) {
  struct stat existing {};
  if (::fstatat(target.parent.get(), target.leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode)) {
    return existing.st_mode & 0777;
  }
  return 0644 & ~currentUmask();
}

// Copies all of `from` into `to`, in the kernel where it can.
int copyContent(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t sent = ::sendfile(to, from, &offset, std::size_t{1} << 30);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0) {
      return errno;
    }
    if (sent == 0) {
      return 0;
    }
  }
}

}  // namespace

common::Result<common::UniqueFd> openFolder(const std::string& path, const std::string& name) {
  if (path.find('\0') != std::string::npos) {
    return common::fail(common::systemError("open", name, EINVAL));
  }
  common::UniqueFd fd(common::retryInterrupted(
      [&path] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) {
    return common::fail(common::systemError("open", name, errno));
  }
  return fd;
}

common::Result<PendingFile> PendingFile::create(int folder, std::string name) {
  common::UniqueFd unnamed(common::retryInterrupted(
      [folder] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  if (!unnamed) {
    // File systems without unnamed files say so with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return common::fail(common::systemError("open", name, errno));
    }
  } else if (linkableThroughProc(unnamed.get())) {
    return PendingFile(std::move(unnamed), std::move(name), nullptr);
  }
  common::UniqueFd fd;
  int error = 0;
  auto temp = makeNamed(
      folder,
      [&](const std::string& leaf) {
        fd.reset(common::retryInterrupted([&] {
          return ::openat(folder, leaf.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                          0600);
        }));
        return fd ? 0 : errno;
      },
      error);
  if (!temp) {
    return common::fail(common::systemError("open", name, error));
  }
  return PendingFile(std::move(fd), std::move(name), std::move(temp));
}

PendingFile::PendingFile(common::UniqueFd fd, std::string name, std::unique_ptr<NamedTemp> temp)
    : fd_(std::move(fd)), name_(std::move(name)), temp_(std::move(temp)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      size_(other.size_),
      writebackStart_(other.writebackStart_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
    size_ = other.size_;
    writebackStart_ = other.writebackStart_;
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  if (temp_) {
    removeTemp(temp_.get());
    temp_.reset();
  }
  fd_.reset();
}

common::Result<void> PendingFile::write(common::ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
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

common::Result<void> PendingFile::writeAt(std::uint64_t offset, common::ByteView bytes) const {
  const std::uint64_t start = offset;
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::fail(common::systemError("write", name_, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  // As in startWriteback, one window at a time, but without a running size:
  // the writer that crosses a window's end starts that window on its way
  // and waits for the one before it. Writers of large aligned slices each
  // complete the windows they cross, so the disk is kept busy while dirty
  // pages stay bounded by a few windows per writer.
  const std::uint64_t end = offset;
  const std::uint64_t boundary = end / kWritebackStep * kWritebackStep;
  if (boundary > start && boundary >= kWritebackStep) {
    const std::uint64_t window = boundary - kWritebackStep;
    ::sync_file_range(fd_.get(), static_cast<off_t>(window), static_cast<off_t>(kWritebackStep),
                      SYNC_FILE_RANGE_WRITE);
    if (window >= kWritebackStep) {
      ::sync_file_range(
          fd_.get(), static_cast<off_t>(window - kWritebackStep),
          static_cast<off_t>(kWritebackStep),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
  }
  return {};
}

void PendingFile::startWriteback() {
  // Left alone, a large file piles up as dirty pages until the kernel throttles
  // the writer and the final fsync has it all to do. Starting writeback as the
  // data arrives lets the disk work while the rest is still being decrypted;
  // waiting for the range before keeps the dirty pages bounded. The fsync in
  // commit() stays what makes the file durable, so failures here don't matter.
  if (size_ - writebackStart_ < kWritebackStep) {
    return;
  }
  ::sync_file_range(fd_.get(), static_cast<off_t>(writebackStart_),
                    static_cast<off_t>(size_ - writebackStart_), SYNC_FILE_RANGE_WRITE);
  if (writebackStart_ >= kWritebackStep) {
    const std::uint64_t previous = writebackStart_ - kWritebackStep;
    ::sync_file_range(
        fd_.get(), static_cast<off_t>(previous), static_cast<off_t>(kWritebackStep),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  writebackStart_ = size_;
}

common::Result<void> PendingFile::commit(const OutputTarget& target) {
  if (::fsync(fd_.get()) != 0) {
    return common::fail(common::systemError("write", name_, errno));
  }
  auto resolved = resolve(target);
  if (!resolved) {
    return common::fail(resolved.error());
  }
  // Given before the move: a commit beside this one, into the same target,
  // reads the mode of what it replaces, and must never find a file still
  // private to its owner there. The content is final by now; its temporary
  // name, if it has one, is about to go.
  if (::fchmod(fd_.get(), finalMode(*resolved)) != 0) {
    return common::fail(common::systemError("chmod", target.path, errno));
  }
  const int error = place(resolved->parent.get(), resolved->leaf);
  if (error == 0) {
    discard();
    return {};
  }
  if (error != EXDEV) {
    return common::fail(openError(target, error));
  }
  // The target folder is on another file system than the one the file was
  // made on (the temporary folder, or a mount inside the output folder):
  // copy it there the same all-or-nothing way.
  auto copy = PendingFile::create(resolved->parent.get(), target.path);
  if (!copy) {
    return common::fail(copy.error());
  }
  if (const int copyError = copyContent(fd_.get(), copy->fd_.get()); copyError != 0) {
    return common::fail(common::systemError("write", target.path, copyError));
  }
  discard();
  return copy->commit(target);
}

// Gives the flushed file its final name; 0 or the errno of the failed link
// or rename.
int PendingFile::place(int folder, const std::string& leaf) {
  if (!temp_) {
    // An unnamed file can only be linked to a free name; the atomic
    // replacement of the final name is the rename that follows.
    const std::string procPath = procLink(fd_.get());
    int error = 0;
    temp_ = makeNamed(
        folder,
        [&](const std::string& candidate) {
          return ::linkat(AT_FDCWD, procPath.c_str(), folder, candidate.c_str(),
                          AT_SYMLINK_FOLLOW) == 0
                     ? 0
                     : errno;
        },
        error);
    if (!temp_) {
      return error;
    }
  }
  TempRegistry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.abandoned) {
      return ECANCELED;
    }
    if (::renameat(temp_->folder.get(), temp_->leaf.c_str(), folder, leaf.c_str()) != 0) {
      return errno;
    }
    r.live.erase(std::find(r.live.begin(), r.live.end(), temp_.get()));
  }
  temp_.reset();
  syncFolder(folder);
  return 0;
}

common::Result<PendingFile> PendingFile::createFor(const OutputTarget& target) {
  auto resolved = resolve(target);
  if (!resolved) {
    return common::fail(resolved.error());
  }
  return create(resolved->parent.get(), target.path);
}

bool targetNames(const OutputTarget& target, const FileIdentity& file) {
  auto resolved = resolve(target);
  struct stat existing {};
  return resolved &&
         ::fstatat(resolved->parent.get(), resolved->leaf.c_str(), &existing,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         FileIdentity::of(existing) == file;
}

common::Result<void> writeFileAtomically(const OutputTarget& target, common::ByteView bytes) {
  auto file = PendingFile::createFor(target);
  if (!file) {
    return common::fail(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->commit(target);
}

void abandonPendingFiles() {
  TempRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.abandoned = true;
  for (NamedTemp* temp : r.live) {
    ::unlinkat(temp->folder.get(), temp->leaf.c_str(), 0);
  }
  r.live.clear();
}

}  // namespace core
