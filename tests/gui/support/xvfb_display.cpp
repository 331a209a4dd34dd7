/*
 * Runs an Xvfb child process and points this process's environment at it. The constructor forks,
 * blocks on a pipe until the server reports its display number, and only then sets DISPLAY and the
 * private home. The destructor stops and reaps the server unless keepUntilExit() was called; the
 * private home is removed either way.
 */
#include "tests/gui/support/xvfb_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/gui/support/display_environment.hpp"
#include "tests/support/desktop_home.hpp"

namespace guitest {
namespace {

// Reads errno, so call it straight after the call that failed.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error("xvfb: " + what + ": " + std::strerror(errno));
}

// Reads the display number that Xvfb writes once it accepts connections.
std::string readDisplayNumber(int fd) {
  std::string number;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n')
    number += c;
  return number;
}

void setEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    throw failure("pipe");
  server_ = fork();
  if (server_ < 0)
    throw failure("fork");
  if (server_ == 0) {
    // Stops with the test process however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipeFds[0]);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    const std::string fd = std::to_string(pipeFds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", nullptr);
    // Ends the child without running the exit handlers it inherited; its end of the pipe closes
    // too.
    _exit(127);
  }
  // While this copy stays open, read() never sees end of file, and a server that dies early would
  // hang the constructor.
  close(pipeFds[1]);
  const std::string number = readDisplayNumber(pipeFds[0]);
  close(pipeFds[0]);
  // End of file before any digit.
  if (number.empty()) {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    throw std::runtime_error("xvfb: the server did not start (is Xvfb installed?)");
  }
  name_ = ":" + number;

  home_ = testsupport::usePrivateDesktopHome("/tmp/velmora-gui-XXXXXX");
  setEnv("DISPLAY", name_);
  unsetenv("WAYLAND_DISPLAY");
  useX11Display();
  // No session bus: GIO would otherwise start one that outlives the test.
  setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus");
}

XvfbDisplay::~XvfbDisplay() {
  if (server_ > 0 && !untilExit_) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  std::error_code ignored;
  if (!home_.empty())
    std::filesystem::remove_all(home_, ignored);
}

}  // namespace guitest
