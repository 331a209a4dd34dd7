#include "shell/core/dialog_gate.hpp"

#include <utility>

namespace shell {

void DialogGate::enter(Turn turn) {
  if (closed_) {
    turn(false);
    return;
  }
  if (open_) {
    waiting_.push_back(std::move(turn));
    return;
  }
  open_ = true;
  turn(true);
}

void DialogGate::leave() {
  open_ = false;
  if (closed_ || waiting_.empty())
    return;
  Turn next = std::move(waiting_.front());
  waiting_.pop_front();
  open_ = true;
  next(true);
}

void DialogGate::close() {
  closed_ = true;
  // Taken out first: a turn told to close may ask again, and is told at once.
  std::deque<Turn> told;
  told.swap(waiting_);
  for (Turn& turn : told)
    turn(false);
}

}  // namespace shell
