// Ctrl+C, SIGTERM and SIGHUP while a decryption runs: the decryption is
// asked to stop, so that it unwinds and removes its temporary file itself.
// One that does not end soon (held in a blocking call, such as opening a
// FIFO that no one writes) is not waited for: its named temporary files are
// removed and the process ends at once. Either way the status is
// 128 + the signal's number and the old target stays untouched.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

namespace cli {

class InterruptWatch {
 public:
  // Blocks the three signals in this thread and in every thread started
  // from it afterwards, and starts the thread that waits for them. Make it
  // before anything starts a thread.
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // Wakes the waiting thread and joins it.
  ~InterruptWatch();

  std::stop_token token() const;
  // Says that the decryption has returned; the signal that came, or 0.
  int finished();

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::thread watcher_;
};

}  // namespace cli
