#include "shell/glib/signal_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "common/output.hpp"
#include "shell/glib/main_thread.hpp"

namespace shell::glib {
namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
// A byte that is no signal's number: the watch is ending.
constexpr unsigned char kStop = 0;

// Where the handler writes: a signal handler takes no data of ours.
std::atomic<int> signalPipe{-1};

// Async-signal-safe: one byte, the signal's number, for the watch's thread.
void onSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  (void)!write(signalPipe.load(), &byte, 1);
  errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(QuitHooks quit) : quit_(std::move(quit)) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;  // no pipe, no watch: the signals keep their default action
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);
  signalPipe.store(writeEnd_.get());
  thread_ = std::thread([this] { watch(); });
  // A closed terminal asks the window to go as an interrupt does: quitting
  // the usual way lets running decryptions remove what they began.
  struct sigaction action {};
  action.sa_handler = &onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &action, &previous_[i]);
}

SignalWatch::~SignalWatch() {
  if (!thread_.joinable())
    return;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &previous_[i], nullptr);
  (void)!write(writeEnd_.get(), &kStop, 1);
  thread_.join();
  signalPipe.store(-1);
}

void SignalWatch::watch() {
  bool signalled = false;
  for (;;) {
    unsigned char number = kStop;
    const ssize_t got = read(readEnd_.get(), &number, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got != 1 || number == kStop)
      return;
    // The user asked twice: whatever the quit still waits for is not wanted.
    if (signalled) {
      if (quit_.beforeEnd != nullptr)
        quit_.beforeEnd();
      _exit(128 + number);
    }
    signalled = true;
    common::writeAll(STDERR_FILENO, "\nCtrl+C detected. Shutting down...\n");
    if (quit_.signalled)
      quit_.signalled();
    invokeOnMain([request = quit_.request] {
      if (request)
        request();
    });
  }
}

}  // namespace shell::glib
