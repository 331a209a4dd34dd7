// Preloaded into a command-line tool by the fault-injection tests: from the
// tool's main on, it counts the calls that can fail, and makes a chosen one
// fail. A call is named by its thread and its place among that thread's
// calls: threads are numbered in the order they were started (main is 0),
// so a call keeps its name from one run to the next, however the threads
// interleave.
//
// What is counted: opening (open, openat, openat2, fopen), reading and
// writing files (read and write on regular files other than the standard
// streams, pread, pwrite, sendfile), syncing (fsync, fdatasync), starting
// writeback (sync_file_range), linking and renaming, changing mode, making
// folders, starting threads, and operator new, which only the tools' own
// C++ code and the standard library working for it call (OpenSSL, libdeflate
// and libc allocate with malloc).
//
//   VELMORA_CALL_LOG=path         every call, one line each, "T N function
//                                 detail", appended; the faulted call again
//                                 as "fault T N function detail", and the
//                                 call at which the signal went as "signal T N
//                                 function detail"
//   VELMORA_CALL_FAULT=T:N:function:what
//                                 thread T's call N fails, if it is a call of
//                                 that function: with the errno of that name
//                                 (EIO, EINTR, ...), "short" (a read or write
//                                 moves half of what was asked, a byte at
//                                 least), or "nomem" (operator new throws
//                                 std::bad_alloc). T may be "any": the first
//                                 thread but main whose call N that is.
//   VELMORA_CALL_THEN_SIGTERM=1   SIGTERM to the process at the first call
//                                 after the fault, on any thread; that call
//                                 goes on once the signal has been taken
//   VELMORA_NO_UNNAMED_FILES=1    no O_TMPFILE, as no_unnamed_files.hpp makes it
//   VELMORA_READ_ONLY=dir:dir     nothing can be made in these folders (their
//                                 real paths), as on a read-only file system:
//                                 making a file, a link or a folder there
//                                 fails with EROFS, even for root
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "tests/support/no_unnamed_files.hpp"

namespace {

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What the chosen call does instead.
enum class Fault { None, Errno, Short, NoMemory };

struct Plan {
  int logFd = -1;
  int thread = 0;  // kAnyThread: any but main
  long index = 0;
  char function[32] = {};
  Fault fault = Fault::None;
  int error = 0;
  bool signalAfter = false;
  char readOnly[4096] = {};  // folders, each followed by ':'
};

constexpr int kAnyThread = -1;

Plan plan;
std::atomic<bool> armed{false};  // from main on
std::atomic<int> threadsStarted{0};
std::atomic<bool> faulted{false};
std::atomic<bool> signalled{false};

// Per thread, without a constructor: read from the first call on, before
// any thread library could set up dynamic storage.
__thread int threadNumber __attribute__((tls_model("initial-exec"))) = 0;
__thread long callsMade __attribute__((tls_model("initial-exec"))) = 0;
// Set while this library's own work or a real call runs: what those call
// in turn is not the tool's.
__thread int busy __attribute__((tls_model("initial-exec"))) = 0;

struct Busy {
  Busy() { ++busy; }
  ~Busy() { --busy; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
};

int errnoNamed(const char* name) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},  {"EACCES", EACCES},
               {"EPERM", EPERM}, {"EINTR", EINTR},   {"EAGAIN", EAGAIN}};
  for (const auto& entry : known) {
    if (std::strcmp(entry.name, name) == 0) {
      return entry.value;
    }
  }
  return 0;
}

void readPlan() {
  if (const char* log = std::getenv("VELMORA_CALL_LOG")) {
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Far above the descriptors the tool uses, so it sees the numbers it would.
    plan.logFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 500);
    ::close(fd);
  }
  if (const char* fault = std::getenv("VELMORA_CALL_FAULT")) {
    char thread[8] = {};
    char what[32] = {};
    if (std::sscanf(fault, "%7[^:]:%ld:%31[^:]:%31s", thread, &plan.index, plan.function, what) !=
        4) {
      std::abort();
    }
    plan.thread = std::strcmp(thread, "any") == 0 ? kAnyThread : std::atoi(thread);
    if (std::strcmp(what, "short") == 0) {
      plan.fault = Fault::Short;
    } else if (std::strcmp(what, "nomem") == 0) {
      plan.fault = Fault::NoMemory;
    } else if ((plan.error = errnoNamed(what)) != 0) {
      plan.fault = Fault::Errno;
    } else {
      std::abort();
    }
  }
  plan.signalAfter = std::getenv("VELMORA_CALL_THEN_SIGTERM") != nullptr;
  if (const char* folders = std::getenv("VELMORA_READ_ONLY")) {
    std::snprintf(plan.readOnly, sizeof plan.readOnly, "%s:", folders);
  }
}

// One line into the log, cut to 1 KiB.
template <class... Values>
void logFormatted(const char* format, Values... values) {
  static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  char line[1024];
  const int length = std::snprintf(line, sizeof line, format, values...);
  if (plan.logFd >= 0 && length > 0) {
    line[sizeof line - 2] = '\n';
    realWrite(plan.logFd, line, std::min(static_cast<size_t>(length), sizeof line - 1));
  }
}

void logLine(const char* kind, long index, const char* function, const char* detail) {
  logFormatted("%s%s%d %ld %s %s\n", kind, *kind != '\0' ? " " : "", threadNumber, index, function,
               detail);
}

// The faulted call's callers, innermost first, one "at offset file" line
// each, for addr2line.
void logWhere() {
  void* frames[48];
  const int count = ::backtrace(frames, 48);
  for (int i = 1; i < count && plan.logFd >= 0; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
      continue;
    }
    // The return address, one byte back: inside the call's own line.
    const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
    logFormatted("at %#zx %s\n", static_cast<size_t>(offset), info.dli_fname);
  }
}

// Whether SIGTERM still waits, not yet taken, for the process or a thread.
bool termPending() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char status[8192];
  static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t size = realRead(fd, status, sizeof status - 1);
  ::close(fd);
  status[size > 0 ? size : 0] = '\0';
  const unsigned long long bit = 1ULL << (SIGTERM - 1);
  for (const char* field : {"ShdPnd:", "SigPnd:"}) {
    const char* at = std::strstr(status, field);
    if (at != nullptr && (std::strtoull(at + 7, nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

// The signal goes to the process; the tool blocks it in every thread and
// takes it from a thread of its own. Waiting (a second at most) until it is
// taken makes the moment it arrives the same in every run.
void sendSignal() {
  ::kill(::getpid(), SIGTERM);
  for (int waited = 0; waited < 1000 && termPending(); ++waited) {
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
}

// Counts a call of the tool; what the call is to do instead, if anything.
Fault consider(const char* function, const char* detail) {
  if (!armed.load() || busy > 0) {
    return Fault::None;
  }
  const Busy guard;
  const long index = ++callsMade;
  logLine("", index, function, detail);
  const bool chosenThread =
      plan.thread == kAnyThread ? threadNumber != 0 : threadNumber == plan.thread;
  if (plan.fault != Fault::None && chosenThread && index == plan.index &&
      std::strcmp(function, plan.function) == 0 && !faulted.exchange(true)) {
    logLine("fault", index, function, detail);
    logWhere();
    return plan.fault;
  }
  if (plan.signalAfter && faulted.load() && !signalled.exchange(true)) {
    logLine("signal", index, function, detail);
    sendSignal();
  }
  return Fault::None;
}

// The path a descriptor is open on, for the log.
const char* pathOf(int fd, char (&path)[1024]) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = ::readlink(link, path, sizeof path - 1);
  path[size > 0 ? size : 0] = '\0';
  return path;
}

// Reads and writes on regular files only: not the standard streams, which
// the test reads, nor the pipes, eventfds and signalfds the tool signals with.
bool isCountedFile(int fd) {
  struct stat info {};
  return fd > STDERR_FILENO && fd != plan.logFd && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// For a call on a descriptor: what to do, the detail naming the file, and,
// for a short transfer, how much of `count` to move.
Fault considerOn(const char* function, int fd, size_t& count) {
  if (!armed.load() || busy > 0) {
    return Fault::None;
  }
  char path[1024];
  char detail[1100];
  {
    const Busy guard;
    struct stat info {};
    const char* kind = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? "folder" : "file";
    std::snprintf(detail, sizeof detail, "%s %zu %s", kind, count, pathOf(fd, path));
  }
  const Fault fault = consider(function, detail);
  if (fault == Fault::Short && count > 1) {
    count /= 2;
    return Fault::None;
  }
  return fault == Fault::Short ? Fault::None : fault;
}

// For a call on a name: whether it fails.
bool failsAt(const char* function, const char* what, const char* path) {
  if (!armed.load() || busy > 0) {
    return false;
  }
  char detail[1100];
  std::snprintf(detail, sizeof detail, "%s %s", what, path != nullptr ? path : "");
  const Fault fault = consider(function, detail);
  if (fault == Fault::Errno || fault == Fault::NoMemory) {
    errno = fault == Fault::Errno ? plan.error : ENOMEM;
    return true;
  }
  return false;
}

// Whether making `path` (relative to `folder`, as the *at calls take it)
// would make something in a read-only folder; with `itself`, the path names
// the folder where it is made (O_TMPFILE).
bool makesInReadOnly(int folder, const char* path, bool itself) {
  if (plan.readOnly[0] == '\0' || path == nullptr) {
    return false;
  }
  const Busy guard;
  char full[4096] = {};
  char base[2048] = {};
  if (path[0] != '/') {
    if (folder == AT_FDCWD) {
      if (::getcwd(base, sizeof base) == nullptr) {
        return false;
      }
    } else {
      char link[32];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
      if (::readlink(link, base, sizeof base - 1) <= 0) {
        return false;
      }
    }
  }
  std::snprintf(full, sizeof full, "%s%s%s", base, base[0] != '\0' ? "/" : "", path);
  char resolved[PATH_MAX];
  if (!itself) {
    char* slash = std::strrchr(full, '/');
    *slash = '\0';  // one is there: the path is absolute by now
  }
  if (::realpath(full[0] != '\0' ? full : "/", resolved) == nullptr) {
    return false;
  }
  for (const char* at = plan.readOnly; *at != '\0';) {
    const char* end = std::strchr(at, ':');
    if (std::strlen(resolved) == static_cast<size_t>(end - at) &&
        std::strncmp(resolved, at, static_cast<size_t>(end - at)) == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool opensFailAt(const char* function, const char* path, int flags) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return failsAt(function, creates ? "create" : "open", path);
}

// For opening: whether the call fails, made to or as in a read-only folder.
bool opensFailAt(const char* function, int folder, const char* path, int flags) {
  if (opensFailAt(function, path, flags)) {
    return true;
  }
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (((flags & O_CREAT) != 0 || unnamed) && makesInReadOnly(folder, path, unnamed)) {
    errno = EROFS;
    return true;
  }
  return false;
}

// For linking, renaming and making folders: the same for the new name.
bool makesFailAt(const char* function, const char* what, int folder, const char* path) {
  if (failsAt(function, what, path)) {
    return true;
  }
  if (makesInReadOnly(folder, path, false)) {
    errno = EROFS;
    return true;
  }
  return false;
}

// For a call on a descriptor: whether it fails; a short transfer moves
// less of `count` instead.
bool failsOn(const char* function, int fd, size_t& count) {
  const Fault fault = considerOn(function, fd, count);
  if (fault == Fault::Errno || fault == Fault::NoMemory) {
    errno = fault == Fault::Errno ? plan.error : ENOMEM;
    return true;
  }
  return false;
}

bool failsOn(const char* function, int fd) {
  size_t none = 0;
  return failsOn(function, fd, none);
}

bool countsTransfers(int fd) {
  return armed.load() && busy == 0 && isCountedFile(fd);
}

mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, unsigned))
             : 0;
}

[[gnu::constructor]] void setUp() {
  readPlan();
  if (std::getenv("VELMORA_NO_UNNAMED_FILES") != nullptr && !testsupport::refuseUnnamedFiles()) {
    std::abort();
  }
}

int (*toolMain)(int, char**, char**) = nullptr;

int countedMain(int argc, char** argv, char** env) {
  armed = true;
  return toolMain(argc, argv, env);
}

struct Start {
  void* (*routine)(void*);
  void* argument;
  int number;
};

void* startCounted(void* start) {
  const Start copy = *static_cast<Start*>(start);
  std::free(start);
  threadNumber = copy.number;
  callsMade = 0;
  return copy.routine(copy.argument);
}

bool allocationFails(std::size_t size) {
  if (!armed.load() || busy > 0) {
    return false;
  }
  char detail[32];
  std::snprintf(detail, sizeof detail, "%zu", size);
  return consider("new", detail) != Fault::None;
}

}  // namespace

extern "C" {

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*loaderFini)(), void* stackEnd) {
  static const auto real = next<int (*)(int (*)(int, char**, char**), int, char**, void (*)(),
                                        void (*)(), void (*)(), void*)>("__libc_start_main");
  toolMain = main;
  return real(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (consider("pthread_create", "") != Fault::None) {
    return plan.error != 0 ? plan.error : EAGAIN;
  }
  auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) {
    return EAGAIN;
  }
  *start = {routine, argument, threadsStarted.fetch_add(1) + 1};
  const Busy guard;
  const int result = real(thread, attributes, startCounted, start);
  if (result != 0) {
    std::free(start);
  }
  return result;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  if (opensFailAt("open", AT_FDCWD, path, flags)) {
    return -1;
  }
  const Busy guard;
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  if (opensFailAt("open", AT_FDCWD, path, flags)) {
    return -1;
  }
  const Busy guard;
  return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  if (opensFailAt("openat", folder, path, flags)) {
    return -1;
  }
  const Busy guard;
  return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  if (opensFailAt("openat", folder, path, flags)) {
    return -1;
  }
  const Busy guard;
  return real(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  if (failsAt("fopen", std::strpbrk(mode, "wa+") != nullptr ? "create" : "open", path)) {
    return nullptr;
  }
  const Busy guard;
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  if (failsAt("fopen", std::strpbrk(mode, "wa+") != nullptr ? "create" : "open", path)) {
    return nullptr;
  }
  const Busy guard;
  return real(path, mode);
}

// openat2 has no wrapper in this C library: it comes through syscall().
// Not a function-local static like the others: a static's guard, when
// two threads meet at it, waits with syscall(SYS_futex), which comes back
// here, to wait on this guard in turn, and so on until the stack is gone.
std::atomic<long (*)(long, ...)> realSyscall{nullptr};

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& argument : a) {
    argument = va_arg(args, long);
  }
  va_end(args);
  auto real = realSyscall.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = next<long (*)(long, ...)>("syscall");  // the same answer for every thread
    realSyscall.store(real, std::memory_order_release);
  }
  if (number == SYS_openat2) {
    const auto* how = reinterpret_cast<const open_how*>(a[2]);
    if (opensFailAt("openat2", static_cast<int>(a[0]), reinterpret_cast<const char*>(a[1]),
                    how != nullptr ? static_cast<int>(how->flags) : 0)) {
      return -1;
    }
  }
  const Busy guard;
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t read(int fd, void* bytes, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (countsTransfers(fd) && failsOn("read", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (countsTransfers(fd) && failsOn("write", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (failsOn("pread", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count, offset);
}

ssize_t pread64(int fd, void* bytes, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (failsOn("pread", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (failsOn("pwrite", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (failsOn("pwrite", fd, count)) {
    return -1;
  }
  const Busy guard;
  return real(fd, bytes, count, offset);
}

ssize_t sendfile(int to, int from, off_t* offset, size_t count) {
  static const auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  if (failsOn("sendfile", to, count)) {
    return -1;
  }
  const Busy guard;
  return real(to, from, offset, count);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (failsOn("fsync", fd)) {
    return -1;
  }
  const Busy guard;
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  if (failsOn("fdatasync", fd)) {
    return -1;
  }
  const Busy guard;
  return real(fd);
}

int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
  static const auto real = next<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
  if (failsOn("sync_file_range", fd)) {
    return -1;
  }
  const Busy guard;
  return real(fd, offset, count, flags);
}

int link(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  if (makesFailAt("link", "to", AT_FDCWD, to)) {
    return -1;
  }
  const Busy guard;
  return real(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (makesFailAt("linkat", "to", toFolder, to)) {
    return -1;
  }
  const Busy guard;
  return real(fromFolder, from, toFolder, to, flags);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (makesFailAt("rename", "to", AT_FDCWD, to)) {
    return -1;
  }
  const Busy guard;
  return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (makesFailAt("renameat", "to", toFolder, to)) {
    return -1;
  }
  const Busy guard;
  return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (makesFailAt("renameat2", "to", toFolder, to)) {
    return -1;
  }
  const Busy guard;
  return real(fromFolder, from, toFolder, to, flags);
}

int fchmod(int fd, mode_t mode) {
  static const auto real = next<int (*)(int, mode_t)>("fchmod");
  if (failsOn("fchmod", fd)) {
    return -1;
  }
  const Busy guard;
  return real(fd, mode);
}

int chmod(const char* path, mode_t mode) {
  static const auto real = next<int (*)(const char*, mode_t)>("chmod");
  if (failsAt("chmod", "of", path)) {
    return -1;
  }
  const Busy guard;
  return real(path, mode);
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) {
  static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
  if (failsAt("fchmodat", "of", path)) {
    return -1;
  }
  const Busy guard;
  return real(folder, path, mode, flags);
}

int mkdir(const char* path, mode_t mode) {
  static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
  if (makesFailAt("mkdir", "create", AT_FDCWD, path)) {
    return -1;
  }
  const Busy guard;
  return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
  static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  if (makesFailAt("mkdirat", "create", folder, path)) {
    return -1;
  }
  const Busy guard;
  return real(folder, path, mode);
}

}  // extern "C"

// operator new in its forms; delete is the library's own, as the memory is.
// The library's forms call one another: the busy guard counts only the
// outermost.
void* operator new(std::size_t size) {
  static const auto real = next<void* (*)(std::size_t)>("_Znwm");
  if (allocationFails(size)) {
    throw std::bad_alloc();
  }
  const Busy guard;
  return real(size);
}

void* operator new[](std::size_t size) {
  static const auto real = next<void* (*)(std::size_t)>("_Znam");
  if (allocationFails(size)) {
    throw std::bad_alloc();
  }
  const Busy guard;
  return real(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  static const auto real = next<void* (*)(std::size_t, std::align_val_t)>("_ZnwmSt11align_val_t");
  if (allocationFails(size)) {
    throw std::bad_alloc();
  }
  const Busy guard;
  return real(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  static const auto real = next<void* (*)(std::size_t, std::align_val_t)>("_ZnamSt11align_val_t");
  if (allocationFails(size)) {
    throw std::bad_alloc();
  }
  const Busy guard;
  return real(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t& nothrow) noexcept {
  static const auto real =
      next<void* (*)(std::size_t, const std::nothrow_t&)>("_ZnwmRKSt9nothrow_t");
  if (allocationFails(size)) {
    return nullptr;
  }
  const Busy guard;
  return real(size, nothrow);
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  static const auto real =
      next<void* (*)(std::size_t, const std::nothrow_t&)>("_ZnamRKSt9nothrow_t");
  if (allocationFails(size)) {
    return nullptr;
  }
  const Busy guard;
  return real(size, nothrow);
}
