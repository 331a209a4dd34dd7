/*
 * Starts a program with posix_spawn, its streams tied to files, a pipe or a pseudo-terminal, and
 * gathers its status and output. The constructor sets up the streams and starts the program; the
 * await functions may then read the terminal as the program runs, and wait() reads the rest, reaps
 * the program and builds the outcome. What the terminal sends collects in one string that both
 * stages append to, so waiting for a text loses nothing. The helpers at the end are shell command
 * lines run the same way.
 */
#include "tests/support/tool_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/files.hpp"

extern char** environ;

namespace testsupport {
namespace {

// Ties the spawn actions to a scope, so they are destroyed even when making the terminal throws.
// Not copyable, since two owners would destroy the same actions twice.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Everything written into `fd` until its last writer has closed it.
std::string drain(int fd) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      // A signal that interrupts the read is not the end of the data; any other failure is taken
      // as the end.
      continue;
    } else {
      return received;
    }
  }
}

// Follows the shell's convention: exit(3) gives 3, an end by SIGKILL (9) gives 137.
int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

struct StartedTool::Terminal {
  int master = -1;
  int slave = -1;
  std::string name;      // the slave's, which the program opens to make it its own
  std::string received;  // what the program has written to it so far
  explicit Terminal(bool raw) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    // The program gets the slave by opening it by name. A copy inherited across exec would stay
    // open after the program closed its streams, and reading would not end.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    char path[128] = {};
    if (ttyname_r(slave, path, sizeof path) != 0) {
      throw std::runtime_error("ttyname_r failed");
    }
    name = path;
    // Set before the program starts, so its first bytes already pass unchanged.
    if (raw) {
      termios mode{};
      tcgetattr(slave, &mode);
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
    }
  }
  ~Terminal() {
    closeSlave();
    close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  void closeSlave() {
    if (slave >= 0) {
      close(slave);
      slave = -1;
    }
  }
  // Reads what has arrived, waiting at most `limit`; false once nothing
  // more can come.
  bool readSome(int limitMs) {
    // True means that more may come, not that something came: a timeout and an interrupted call
    // return true as well, so callers keep their own deadline. A limit of -1 waits as long as it
    // takes. Once the slave side is closed, poll reports the hangup and the read fails with EIO,
    // which gives false.
    pollfd watched{master, POLLIN, 0};
    const int ready = poll(&watched, 1, limitMs);
    if (ready <= 0) {
      return ready == 0 || errno == EINTR;
    }
    char buffer[4096];
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    return count < 0 && errno == EINTR;
  }
  // Everything written to the terminal: reading ends (EIO) once the last
  // holder of the slave side has closed it and all has been read.
  void drain() {
    while (readSome(-1)) {
    }
  }
};

StartedTool::StartedTool(const std::string& binary, const std::string& folder,
                         const std::vector<std::string>& args, Streams streams)
    : outPath_(folder + "/stdout"), errPath_(folder + "/stderr"), streams_(streams) {
  // The child carries these actions out in the order they are added. Files come first for all
  // three descriptors; a pipe or terminal added later replaces the file on its descriptor, though
  // the empty file is still made.
  FileActions file;
  posix_spawn_file_actions_addopen(&file.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&file.actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&file.actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  int pipeEnds[2] = {-1, -1};
  if (streams == Streams::ClosedPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    // Both ends are close-on-exec, but the copy dup2 makes is not, so the program keeps just its
    // descriptor 1.
    posix_spawn_file_actions_adddup2(&file.actions, pipeEnds[1], 1);
    close(pipeEnds[0]);  // the reader is gone before the program writes
  }
  int errorEnds[2] = {-1, -1};
  if (streams == Streams::ErrorOnPipe && pipe2(errorEnds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&file.actions, errorEnds[1], 2);
    errorPipe_ = errorEnds[0];
  }
  const bool lineMode =
      streams == Streams::ErrorOnLineTerminal || streams == Streams::AllOnLineTerminal;
  if (streams == Streams::ErrorOnTerminal || streams == Streams::BothOnTerminal || lineMode) {
    terminal_ = std::make_unique<Terminal>(!lineMode);
    // Opened, not inherited: the first terminal a session leader opens
    // becomes its controlling terminal.
    posix_spawn_file_actions_addopen(&file.actions, 2, terminal_->name.c_str(), O_RDWR, 0);
    // Descriptor 2 must be the terminal by now, as 1 and 0 are copied from it.
    if (streams == Streams::BothOnTerminal || streams == Streams::AllOnLineTerminal) {
      posix_spawn_file_actions_adddup2(&file.actions, 2, 1);
    }
    if (streams == Streams::AllOnLineTerminal) {
      posix_spawn_file_actions_adddup2(&file.actions, 2, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, binary.c_str(), &file.actions, &attributes, argv.data(), environ) != 0) {
    // A pid of -1 makes wait() return none and keeps the destructor from killing anything.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends must go, or drain() would never see the end of the error pipe. The
  // slave is closed below for the same reason.
  for (const int writeEnd : {pipeEnds[1], errorEnds[1]}) {
    if (writeEnd >= 0) {
      close(writeEnd);
    }
  }
  if (terminal_) {
    terminal_->closeSlave();
  }
}

StartedTool::~StartedTool() {
  // wait() sets pid_ to -1 once it has reaped the program, so a pid the system may have given to
  // another process is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (errorPipe_ >= 0) {
    close(errorPipe_);
  }
}

std::string StartedTool::outputSoFar() const {
  return readFile(outPath_);
}

bool StartedTool::awaitOnTerminal(const std::string& text, std::chrono::milliseconds limit) {
  // Starts again at the first byte received, so text that came before the call counts too.
  awaitedEnd_ = 0;
  return awaitNextOnTerminal(text, limit);
}

bool StartedTool::awaitNextOnTerminal(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t found = std::string::npos;
  // Searches the collected text rather than the latest read, so a text split over two reads is
  // found. With "$ ls\r\n$ " received and "$ " awaited, the first match ends at 2, and the next
  // search starts there and finds the one at 6.
  while (terminal_ && (found = terminal_->received.find(text, awaitedEnd_)) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !terminal_->readSome(static_cast<int>(left.count()))) {
      return false;
    }
  }
  if (terminal_) {
    awaitedEnd_ = found + text.size();
  }
  return terminal_ != nullptr;
}

bool StartedTool::awaitTerminalEchoes(bool echoes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (terminal_ && terminalEchoes() != echoes) {
    // What arrives meanwhile is kept, and keeps the program from blocking
    // on a full terminal.
    if (std::chrono::steady_clock::now() > deadline || !terminal_->readSome(10)) {
      // The 10 ms slices have the echo setting looked at again even when the program writes
      // nothing.
      return false;
    }
  }
  return terminal_ != nullptr;
}

void StartedTool::typeOnTerminal(const std::string& text) {
  if (terminal_) {
    [[maybe_unused]] const ssize_t written = write(terminal_->master, text.data(), text.size());
  }
}

bool StartedTool::terminalEchoes() const {
  termios mode{};
  // On Linux the master side reports the settings shared with the slave, so this works after the
  // parent has closed its slave.
  return terminal_ && tcgetattr(terminal_->master, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

std::optional<ToolOutcome> StartedTool::wait(std::chrono::milliseconds limit) {
  if (pid_ < 0) {
    return std::nullopt;
  }
  ToolOutcome outcome;
  std::string received;
  // The terminal is read while the program runs, so a full terminal buffer
  // cannot hold it up; reading ends once the program has closed its side.
  std::thread reader;
  if (terminal_) {
    reader = std::thread([&] { terminal_->drain(); });
  } else if (errorPipe_ >= 0) {
    reader = std::thread([&] { received = drain(errorPipe_); });
  }
  // waitpid cannot wait with a time limit, so the program is polled every 5 ms; with WNOHANG, 0
  // means it still runs.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After the kill `ended` keeps its old value, so the late program yields none below although
  // `status` has now been filled in.
  if (ended != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // The reader thread writes the received text, so it must have ended before that text is used.
  if (reader.joinable()) {
    reader.join();
  }
  if (ended <= 0) {
    return std::nullopt;
  }
  outcome.status = statusOf(status);
  if (terminal_) {
    received = terminal_->received;
  }
  // With both streams on the terminal everything goes to `out`, and `err` comes from the stderr
  // file, which the terminal replaced before the program could write to it.
  outcome.out = streams_ == Streams::BothOnTerminal || streams_ == Streams::AllOnLineTerminal
                    ? received
                    : readFile(outPath_);
  outcome.err = streams_ == Streams::ErrorOnTerminal || streams_ == Streams::ErrorOnLineTerminal ||
                        streams_ == Streams::ErrorOnPipe
                    ? received
                    : readFile(errPath_);
  return outcome;
}

ToolOutcome runTool(const std::string& binary, const std::string& folder,
                    const std::vector<std::string>& args, Streams streams) {
  StartedTool started(binary, folder, args, streams);
  // A program that could not start or overran the limit gives the default outcome, whose status is
  // -1.
  return started.wait().value_or(ToolOutcome{});
}

ToolOutcome runWithoutProcEntries(const std::string& binary, const std::string& folder,
                                  const std::vector<std::string>& args) {
  // The mounts cover /proc/$$, the shell's own entry. The closing exec keeps that pid, so they
  // then hide the program's descriptors and status. "sh" fills $0 and leaves the program and its
  // arguments to "$@".
  std::vector<std::string> command = {
      "-m",
      "--propagation",
      "unchanged",
      "/bin/sh",
      "-c",
      "mount --make-rprivate /proc && mount -t tmpfs none /proc/$$/fd && "
      "mount --bind /dev/null /proc/$$/status && umask 077 && exec \"$@\"",
      "sh",
      binary};
  command.insert(command.end(), args.begin(), args.end());
  return runTool("/usr/bin/unshare", folder, command);
}

ToolOutcome runUnderThreadLimit(const std::string& binary, const std::string& folder,
                                const std::string& processes,
                                const std::vector<std::string>& args) {
  const std::string asNobody =
      getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // The word after the script becomes $0, here the limit, and "$@" is the program with its
  // arguments. The user is changed first, so the limit is set as the user it counts for. With
  // ASAN_OPTIONS "a=1" the program sees "a=1:detect_leaks=0", and without it just
  // "detect_leaks=0".
  std::vector<std::string> command = {
      "-c",
      asNobody +
          "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
          "prlimit --nproc=\"$0\" \"$@\"",
      processes, binary};
  command.insert(command.end(), args.begin(), args.end());
  return runTool("/bin/sh", folder, command);
}

}  // namespace testsupport
