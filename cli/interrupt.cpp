#include "cli/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cli/quiet_terminal.hpp"
#include "common/terminal_text.hpp"
#include "common/unique_fd.hpp"
#include "core/pending_file.hpp"

namespace cli {

// How long stopped work may take to unwind: it checks for the stop between
// chunks of a MiB or so, which takes milliseconds.
constexpr auto kUnwindTime = std::chrono::seconds(1);

// How long a faulting thread waits for the clean-up before it goes on to
// its end regardless: the fault may have left the files' list locked.
constexpr int kFaultCleanupMilliseconds = 1000;

namespace {

// Requests to stop: the work unwinds and the tool reports it.
constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP};

// Sent to the process rather than caused by what a thread did, so they can
// stay blocked in every thread and wait for the watching thread, which
// removes the files and then lets the signal end the process. The real-time
// signals join them. SIGPIPE and SIGXFSZ are not here: the tool ignores
// both, so that a failed write is an error like any other.
constexpr std::array kEndingSignals = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                       SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// Raised by the thread that faults (or that calls abort()): blocked, they
// would end the process at once, so a handler runs in that thread. It only
// asks the watching thread to do the clean-up, since the list of files is
// behind a lock, and waits for it with write, poll and read, which a
// handler may call.
constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Job control, taken so that a prompt's terminal settings can be handed
// back before a stop (Ctrl+Z) and taken again after the continue: the
// shell puts its own in place meanwhile, echo on. SIGTTIN and SIGTTOU are
// left alone, so that a prompt in the background stops at the terminal as
// it should, rather than reading an error or changing the shell's settings.
constexpr std::array kJobSignals = {SIGTSTP, SIGCONT};

bool isQuitSignal(int signal) {
  for (const int quit : kQuitSignals) {
    if (quit == signal) {
      return true;
    }
  }
  return false;
}

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kQuitSignals) {
    sigaddset(&set, signal);
  }
  for (const int signal : kEndingSignals) {
    sigaddset(&set, signal);
  }
  for (const int signal : kJobSignals) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

struct InterruptWatch::State {
  std::string cancelNotice;
  std::stop_source stop;
  std::atomic<int> signal{0};
  std::atomic<bool> closing{false};
  common::UniqueFd signals;   // a signalfd for the watched signals
  common::UniqueFd finished;  // an eventfd, written once the work returned
  common::UniqueFd faultRequest[2];
  common::UniqueFd faultReply[2];
  std::array<struct sigaction, kFaultSignals.size()> previous{};
};

namespace {

// For the fault handler, which has no other way to it.
std::atomic<InterruptWatch::State*> faultState{nullptr};

// Ends the process by `signal`'s default action, as if it had never been
// caught. Run from the watching thread, in which it is blocked.
[[noreturn]] void endBy(int signal) {
  releaseQuietTerminal();
  core::abandonPendingFiles();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);  // for a default that did not end the process
}

// Stops the process by `signal`'s default action and returns once it is
// continued, or at once where the stop does not apply (a process group no
// shell controls). Run from the watching thread, in which it is blocked.
void stopBy(int signal) {
  releaseQuietTerminal();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  retakeQuietTerminal();
}

void onFault(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  InterruptWatch::State* state = faultState.load();
  std::size_t index = 0;
  while (index < kFaultSignals.size() && kFaultSignals[index] != signal) {
    ++index;
  }
  if (state == nullptr || index == kFaultSignals.size()) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const char request = static_cast<char>(signal);
  if (::write(state->faultRequest[1].get(), &request, 1) == 1) {
    pollfd reply{state->faultReply[0].get(), POLLIN, 0};
    char done = 0;
    if (::poll(&reply, 1, kFaultCleanupMilliseconds) == 1) {
      [[maybe_unused]] const ssize_t taken = ::read(state->faultReply[0].get(), &done, 1);
    }
  }
  const struct sigaction& previous = state->previous[index];
  sigaction(signal, &previous, nullptr);
  // A fault returned from comes again, now to the previous action, with its
  // own details (a sanitizer reports it). One that was sent, one that the
  // default action takes anyway, and a breakpoint, after which the program
  // would go on, are raised again: delivered as this handler returns.
  const bool defaultAction =
      (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
  if (info == nullptr || info->si_code <= 0 || defaultAction || signal == SIGTRAP) {
    ::raise(signal);
  }
  errno = savedErrno;
}

// What the watching thread does with a signal it has taken; whether the
// work was asked to stop by it.
bool takeSignal(InterruptWatch::State* state, int signal, bool done) {
  if (signal == SIGTSTP) {
    stopBy(signal);
    return false;
  }
  if (signal == SIGCONT) {
    retakeQuietTerminal();  // after a stop by SIGSTOP, or by a SIGTSTP taken here
    return false;
  }
  if (!isQuitSignal(signal)) {
    endBy(signal);
  }
  // Once the work has returned, or was asked to stop, another quit signal
  // changes nothing.
  if (done || state->signal.load() != 0) {
    return false;
  }
  state->signal = signal;
  state->stop.request_stop();
  return true;
}

// The fault signals as one set.
sigset_t faultSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kFaultSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

void watch(InterruptWatch::State* state) {
  // A fault signal sent from outside may be handed to this thread, whose
  // handler would then wait for this very thread to remove the files: it
  // would wait out its time and end the process with them left. Blocked
  // here, such a signal goes to another thread, or, sent to this one by
  // name, is read from the signalfd like the ending signals.
  const sigset_t faults = faultSignals();
  pthread_sigmask(SIG_BLOCK, &faults, nullptr);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool done = false;
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    std::array<pollfd, 3> ready = {{{state->finished.get(), POLLIN, 0},
                                    {state->faultRequest[0].get(), POLLIN, 0},
                                    {state->signals.get(), POLLIN, 0}}};
    const int count = ::poll(ready.data(), ready.size(), timeout);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (count == 0) {
      releaseQuietTerminal();
      core::abandonPendingFiles();
      common::writeMessage(STDERR_FILENO, state->cancelNotice);
      ::_exit(128 + state->signal.load());
    }
    if ((ready[0].revents & POLLIN) != 0) {
      std::uint64_t notices = 0;
      if (::read(state->finished.get(), &notices, sizeof notices) < 0) {
        continue;
      }
      if (state->closing.load()) {
        return;
      }
      done = true;
      deadline.reset();
    }
    if ((ready[1].revents & POLLIN) != 0) {
      char request = 0;
      if (::read(state->faultRequest[0].get(), &request, 1) == 1) {
        releaseQuietTerminal();
        core::abandonPendingFiles();
        // Should the reply fail, the faulting thread goes on when its wait ends.
        [[maybe_unused]] const ssize_t replied = ::write(state->faultReply[1].get(), &request, 1);
      }
    }
    if ((ready[2].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(state->signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        continue;
      }
      if (takeSignal(state, static_cast<int>(info.ssi_signo), done)) {
        deadline = std::chrono::steady_clock::now() + kUnwindTime;
      }
    }
  }
}

bool makePipe(common::UniqueFd (&ends)[2]) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
  return true;
}

}  // namespace

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

InterruptWatch::InterruptWatch(std::string cancelNotice) : state_(std::make_unique<State>()) {
  state_->cancelNotice = std::move(cancelNotice);
  const sigset_t watched = watchedSignals();
  // The fault signals too, which only the watching thread blocks. Another
  // thread may take one of those first, once poll has seen it waiting, so
  // reading must not block.
  const sigset_t faults = faultSignals();
  sigset_t read;
  sigorset(&read, &watched, &faults);
  state_->signals.reset(::signalfd(-1, &read, SFD_CLOEXEC | SFD_NONBLOCK));
  state_->finished.reset(::eventfd(0, EFD_CLOEXEC));
  if (!state_->signals || !state_->finished || !makePipe(state_->faultRequest) ||
      !makePipe(state_->faultReply)) {
    return;  // out of descriptors: the signals keep their default actions
  }
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  faultState = state_.get();
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
    sigaction(kFaultSignals[i], &action, &state_->previous[i]);
  }
  try {
    watcher_ = std::thread(watch, state_.get());
  } catch (const std::system_error&) {
    // No thread to hand the signals to: they keep their default actions.
    for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
      sigaction(kFaultSignals[i], &state_->previous[i], nullptr);
    }
    faultState = nullptr;
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (!watcher_.joinable()) {
    return;
  }
  for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
    sigaction(kFaultSignals[i], &state_->previous[i], nullptr);
  }
  faultState = nullptr;
  // The watched signals stay blocked: one that comes now, with the work
  // over, is lost as the process ends.
  state_->closing = true;
  const std::uint64_t one = 1;
  while (::write(state_->finished.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_.join();
}

std::stop_token InterruptWatch::token() const {
  return state_->stop.get_token();
}

int InterruptWatch::finished() {
  const std::uint64_t one = 1;
  while (::write(state_->finished.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  return state_->signal.load();
}

}  // namespace cli
