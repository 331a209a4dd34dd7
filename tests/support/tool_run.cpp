#include "tests/support/tool_run.hpp"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

struct Terminal {
  int master = -1;
  int slave = -1;
  Terminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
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
  // Everything written to the terminal: reading ends (EIO) once the last
  // holder of the slave side has closed it and all has been read.
  std::string drain() {
    std::string received;
    char buffer[4096];
    for (;;) {
      const ssize_t count = read(master, buffer, sizeof buffer);
      if (count > 0) {
        received.append(buffer, static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        return received;
      }
    }
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

ToolOutcome runTool(const std::string& binary, const std::string& folder,
                    const std::vector<std::string>& args, ErrorTo errorTo) {
  const std::string outPath = folder + "/stdout";
  const std::string errPath = folder + "/stderr";
  std::optional<Terminal> terminal;
  FileActions file;
  posix_spawn_file_actions_addopen(&file.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&file.actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (errorTo == ErrorTo::Terminal) {
    terminal.emplace();
    posix_spawn_file_actions_adddup2(&file.actions, terminal->slave, 2);
  } else {
    posix_spawn_file_actions_addopen(&file.actions, 2, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  ToolOutcome outcome;
  if (posix_spawn(&pid, binary.c_str(), &file.actions, nullptr, argv.data(), environ) != 0) {
    return outcome;
  }
  if (terminal) {
    terminal->closeSlave();
    outcome.err = terminal->drain();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = readWholeFile(outPath);
  if (!terminal) {
    outcome.err = readWholeFile(errPath);
  }
  return outcome;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testsupport
