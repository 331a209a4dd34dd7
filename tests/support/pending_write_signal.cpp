// Preloaded into a command-line tool by the signal tests: the whole process
// sees a file system without O_TMPFILE (FUSE, NFS, vfat), as
// no_unnamed_files.hpp makes it, and something happens at a known moment,
// the first write into the tool's named temporary file, when the tool has
// begun reading its input and is not done with it.
//
//   VELMORA_TEST_SIGNAL=n       the signal sent to the process at that write;
//                               "fault": the write goes through a null pointer;
//                               "hold": none is sent and the write never
//                               returns, for the test to send one itself
//   VELMORA_TEST_HELD=PATH      made once the write is held there, so the
//                               test knows when to send it
//   VELMORA_TEST_SIGNAL_HOLD=ms how long the write then waits, once the
//                               signal has been taken; without it the write
//                               never returns, as on a hung file system
//   VELMORA_TEST_RESIZE=PATH    the file cut or grown (with zeros) to
//   VELMORA_TEST_RESIZE_TO=n    n bytes at that write, as another program
//                               would while the tool reads it
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/no_unnamed_files.hpp"

namespace {

std::atomic<bool> firstWriteSeen{false};

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether `fd` is open on a named temporary file of the tools: a hidden
// ".velmora-" name.
// Allocates nothing: a signal handler of the tool may write too.
bool isTemporaryFile(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t size = readlink(link, path, sizeof path - 1);
  if (size <= 0) {
    return false;
  }
  path[size] = '\0';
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

void resize() {
  const char* path = std::getenv("VELMORA_TEST_RESIZE");
  const char* size = std::getenv("VELMORA_TEST_RESIZE_TO");
  if (path != nullptr && size != nullptr && truncate(path, std::atoll(size)) != 0) {
    std::abort();
  }
}

void sendSignal() {
  const char* number = std::getenv("VELMORA_TEST_SIGNAL");
  if (number == nullptr) {
    return;
  }
  if (std::strcmp(number, "hold") == 0) {
    if (const char* held = std::getenv("VELMORA_TEST_HELD")) {
      ::close(::open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    for (;;) {
      pause();
    }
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

// Before the tool's main, so that every file it makes sees no O_TMPFILE.
[[gnu::constructor]] void refuseUnnamedFilesFromTheStart() {
  if (!testsupport::refuseUnnamedFiles()) {
    std::abort();
  }
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > STDERR_FILENO && !firstWriteSeen.load() && isTemporaryFile(fd) &&
      !firstWriteSeen.exchange(true)) {
    resize();
    sendSignal();
  }
  return real(fd, bytes, count);
}

}  // extern "C"
