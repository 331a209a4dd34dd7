// A program started as a user would start it, with its standard output and
// error kept in files for the test to read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace guitest {

class ChildProcess {
 public:
  // Starts `path` with no arguments in the current environment; output goes
  // to files in `directory`. Throws std::runtime_error.
  ChildProcess(const std::string& path, const std::string& directory);
  // `command` is the program (looked up on PATH) and its arguments.
  ChildProcess(const std::vector<std::string>& command, const std::string& directory);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills it when still running

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // The exit status, or nothing when it did not end in time (or was killed
  // by a signal: then -signal).
  std::optional<int> wait(std::chrono::seconds timeout = std::chrono::seconds(60));
  bool running();

  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
};

}  // namespace guitest
