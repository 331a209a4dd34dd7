/*
 * Turns are a busy flag under a mutex, so each successful enter() needs one leave().
 */
#include "shell/core/dialog_gate.hpp"

namespace shell {

bool DialogGate::enter() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_ || closed_; });
  // Checked before taking the turn: closing wins even when the gate is free.
  if (closed_)
    return false;
  busy_ = true;
  return true;
}

void DialogGate::leave() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  idle_.notify_all();
}

void DialogGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  idle_.notify_all();
}

bool DialogGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace shell
