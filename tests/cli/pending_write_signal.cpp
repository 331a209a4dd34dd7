// Preloaded into velmora-decrypt by the signal tests: the output folder then
// behaves like one on a file system without O_TMPFILE (FUSE, NFS, vfat),
// and a signal comes at a known moment, the first write of plaintext into
// the temporary file.
//
//   VELMORA_TEST_SIGNAL=n       the signal sent to the process at that write;
//                               "fault": the write goes through a null pointer
//   VELMORA_TEST_SIGNAL_HOLD=ms how long the write then waits, once the
//                               signal has been taken; without it the write
//                               never returns, as on a hung file system
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<int> pendingFd{-1};
std::atomic<bool> signalled{false};

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isTemporaryName(const char* path) {
  const char* leaf = std::strrchr(path, '/');
  return std::strncmp(leaf != nullptr ? leaf + 1 : path, ".velmora-", 9) == 0;
}

// Whether `signal` waits, not yet taken, for the process or one of its threads.
bool stillPending(int signal) {
  const unsigned long long bit = 1ULL << (signal - 1);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
        return true;
      }
    }
  }
  return false;
}

void signalOnce() {
  const char* number = std::getenv("VELMORA_TEST_SIGNAL");
  if (number == nullptr || signalled.exchange(true)) {
    return;
  }
  if (std::strcmp(number, "fault") == 0) {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  const int signal = std::atoi(number);
  kill(getpid(), signal);
  const char* hold = std::getenv("VELMORA_TEST_SIGNAL_HOLD");
  if (hold == nullptr) {
    for (;;) {
      pause();
    }
  }
  while (stillPending(signal)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
}

int opened(const char* path, int flags, mode_t mode, int (*open)(int, const char*, int, ...),
           int folder) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;  // what FUSE answers
    return -1;
  }
  const int fd = open(folder, path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0 && isTemporaryName(path)) {
    pendingFd = fd;
  }
  return fd;
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return opened(path, flags, mode, real, folder);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return opened(path, flags, mode, real, folder);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd >= 0 && fd == pendingFd.load()) {
    signalOnce();
  }
  return real(fd, bytes, count);
}

}  // extern "C"
