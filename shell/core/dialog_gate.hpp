// One file dialog at a time: a dialog asked for while another is open
// waits for its turn, in the order asked, holding no thread. Once the
// application quits, no dialog opens: every waiting turn and every later
// one is told so at once. Main thread only.
#pragma once

#include <deque>
#include <functional>

namespace shell {

class DialogGate {
 public:
  // Runs turn(true) when the dialog may open, which `leave` ends;
  // turn(false) instead once the gate is closed.
  using Turn = std::move_only_function<void(bool open)>;

  // Runs `turn` now when no dialog is open or the gate is closed, otherwise
  // after those asked before have left.
  void enter(Turn turn);
  // Ends the open dialog's turn; the next waiting one runs.
  void leave();
  // From now on every turn runs with false, the waiting ones at once.
  void close();
  bool closed() const { return closed_; }

 private:
  std::deque<Turn> waiting_;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace shell
