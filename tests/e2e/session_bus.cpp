#include "tests/e2e/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/unique_fd.hpp"
#include "tests/gui/support/display_environment.hpp"

namespace e2e {
namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("session bus: " + what + ": " + std::strerror(errno));
}

// The daemon prints its address and a line feed once it accepts connections.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw failure("pipe");
  common::UniqueFd readEnd(pipeFds[0]);
  common::UniqueFd writeEnd(pipeFds[1]);
  // Made before the fork: the child of a process with threads may only make
  // async-signal-safe calls until it execs.
  const std::string print = "--print-address=" + std::to_string(writeEnd.get());
  daemon_ = fork();
  if (daemon_ < 0)
    throw failure("fork");
  if (daemon_ == 0) {
    // Ends with the test process however that ends; the accessibility bus
    // launcher it starts goes when it loses this bus.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    // The one descriptor the daemon keeps: where it writes its address.
    fcntl(writeEnd.get(), F_SETFD, 0);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", print.c_str(),
           nullptr);
    _exit(127);
  }
  writeEnd.reset();
  address_ = readLine(readEnd.get());
  if (address_.empty()) {
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
    throw std::runtime_error("session bus: dbus-daemon did not start (is dbus-daemon installed?)");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  guitest::allowAccessibilityBridge();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

}  // namespace e2e
