// One file dialog at a time: a worker that wants a dialog while another is
// open waits for it to end. Once the application quits, no dialog opens and
// every waiting or later worker is let go at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace shell {

class DialogGate {
 public:
  // Waits until no dialog is open and takes the turn; false, without
  // waiting further, once the gate is closed.
  bool enter();
  // Ends the turn taken by enter().
  void leave();
  // From now on enter() returns false, also to the workers waiting in it.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace shell
