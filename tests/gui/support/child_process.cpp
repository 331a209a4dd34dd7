/*
 * Forks and execs a program with its output sent to two files, then follows it by polling waitpid
 * without blocking. The poll that reaps the child stores the result in status_, and later calls
 * answer from there, since a child can be reaped only once. Both wait() and the destructor go
 * through that check.
 */
#include "tests/gui/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace guitest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::string& directory)
    : ChildProcess(std::vector<std::string>{path}, directory) {}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& directory)
    : outPath_(directory + "/stdout.txt"), errPath_(directory + "/stderr.txt") {
  // Made before the fork: the child of a process with threads may only make
  // async-signal-safe calls until it execs.
  std::vector<char*> argv;
  for (const std::string& word : command)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stream buffers copied
    // from the parent, which sees an ordinary status of 127.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Reaps the killed child, so no zombie stays behind.
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int number) const {
  kill(pid_, number);
}

bool ChildProcess::running() {
  if (status_)
    return false;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_)
    return true;
  // Exit code 3 is kept as 3, death by SIGKILL as -9.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  return false;
}

std::optional<int> ChildProcess::wait(std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    // Checked after a poll, so even a zero timeout looks once; on expiry the child is left
    // running.
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string ChildProcess::standardOutput() const {
  return readFile(outPath_);
}
std::string ChildProcess::standardError() const {
  return readFile(errPath_);
}

}  // namespace guitest
