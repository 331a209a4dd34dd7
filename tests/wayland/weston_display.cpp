#include "tests/wayland/weston_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/gui/support/display_environment.hpp"
#include "tests/support/desktop_home.hpp"

namespace waylandtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSocket = "wayland-velmora";

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("weston: " + what + ": " + std::strerror(errno));
}

void setEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

// Runs `argv` in `directory` with its output in `logPath`; the child ends
// with the test process however that ends.
pid_t start(const std::vector<std::string>& argv, const std::string& directory,
            const std::string& logPath) {
  const pid_t pid = fork();
  if (pid < 0)
    throw failure("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// True once the compositor accepts connections on its socket.
bool accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

}  // namespace

WestonDisplay::WestonDisplay() {
  home_ = testsupport::usePrivateDesktopHome("/tmp/velmora-wayland-XXXXXX");
  // No session bus: GIO would otherwise start one that outlives the test.
  setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  // The pixman renderer, as the headless backend draws nothing by default;
  // the desktop shell, as the kiosk shell shows no window without a seat;
  // --debug for the screenshot protocol; no idle fade to black.
  server_ = start(
      {"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=900",
       "--socket=" + std::string(kSocket), "--no-config", "--idle-time=0", "--debug"},
      home_, home_ + "/weston.log");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!accepts(home_ + "/" + kSocket)) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("weston: the compositor ended at start (is weston installed?)\n" +
                               log());
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("weston: no socket after 30 s\n" + log());
    std::this_thread::sleep_for(20ms);
  }
  setEnv("WAYLAND_DISPLAY", kSocket);
  guitest::useWaylandDisplay();
}

WestonDisplay::~WestonDisplay() {
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(home_, ignored);
}

bool WestonDisplay::screenshot(const std::string& path) const {
  // weston-screenshooter names its picture after the time, in the folder it
  // runs in: a fresh folder each time holds that one picture.
  const std::string folder = home_ + "/shot";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directory(folder);
  const pid_t shooter = start({"weston-screenshooter"}, folder, home_ + "/screenshooter.log");
  int status = 0;
  if (waitpid(shooter, &status, 0) != shooter || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") {
      fs::copy_file(entry.path(), path, fs::copy_options::overwrite_existing);
      return true;
    }
  }
  return false;
}

std::string WestonDisplay::log() const {
  std::ifstream in(home_ + "/weston.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace waylandtest
