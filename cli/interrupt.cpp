#include "cli/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "backend/core/decrypt.hpp"
#include "backend/core/pending_file.hpp"
#include "common/terminal_text.hpp"

namespace cli {

// How long a stopped decryption may take to unwind: it checks for the stop
// between chunks of a MiB or so, which takes milliseconds.
constexpr auto kUnwindTime = std::chrono::seconds(1);

struct InterruptWatch::State {
  sigset_t signals{};
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable changed;
  int signal = 0;
  bool done = false;
};

namespace {

void watch(InterruptWatch::State* state) {
  int signal = 0;
  if (sigwait(&state->signals, &signal) != 0) {
    return;
  }
  std::unique_lock lock(state->mutex);
  if (state->done) {
    return;  // too late to matter: the decryption has returned
  }
  state->signal = signal;
  state->stop.request_stop();
  if (state->changed.wait_for(lock, kUnwindTime, [state] { return state->done; })) {
    return;
  }
  backend::abandonPendingFiles();
  common::writeLine(STDERR_FILENO,
                    "velmora-decrypt: " + std::string(backend::kCancelledText) + "\n");
  ::_exit(128 + signal);
}

}  // namespace

InterruptWatch::InterruptWatch() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  watcher_ = std::thread(watch, state_.get());
}

InterruptWatch::~InterruptWatch() {
  finished();
  // One of the signals it waits for, sent to that thread alone, ends its
  // wait; as the decryption has returned, it is taken for no signal.
  pthread_kill(watcher_.native_handle(), SIGHUP);
  watcher_.join();
}

std::stop_token InterruptWatch::token() const {
  return state_->stop.get_token();
}

int InterruptWatch::finished() {
  std::lock_guard lock(state_->mutex);
  state_->done = true;
  state_->changed.notify_all();
  return state_->signal;
}

}  // namespace cli
