// One dialog at a time, in the order asked, and none once the application
// quits; a waiting dialog holds no thread, only its turn.
#include "shell/core/dialog_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each turn notes its name and whether it may open.
struct Turns {
  std::vector<std::string> taken;
  shell::DialogGate::Turn named(std::string name) {
    return [this, name](bool open) { taken.push_back(name + (open ? " opens" : " closed")); };
  }
};

TEST(DialogGateTest, DialogsTakeTurnsInTheOrderAsked) {
  shell::DialogGate gate;
  Turns turns;
  gate.enter(turns.named("first"));
  gate.enter(turns.named("second"));
  gate.enter(turns.named("third"));
  EXPECT_EQ(turns.taken, std::vector<std::string>{"first opens"}) << "one at a time";
  gate.leave();
  EXPECT_EQ(turns.taken, (std::vector<std::string>{"first opens", "second opens"}));
  gate.leave();
  gate.leave();
  gate.enter(turns.named("fourth"));
  EXPECT_EQ(turns.taken, (std::vector<std::string>{"first opens", "second opens", "third opens",
                                                   "fourth opens"}));
}

TEST(DialogGateTest, ClosingTellsTheWaitingAndEveryLaterTurnThatNoDialogOpens) {
  shell::DialogGate gate;
  Turns turns;
  gate.enter(turns.named("open"));
  gate.enter(turns.named("waiting"));
  EXPECT_FALSE(gate.closed());
  gate.close();  // the open dialog is ended by its owner, then leaves
  EXPECT_TRUE(gate.closed());
  gate.leave();
  gate.enter(turns.named("later"));
  EXPECT_EQ(turns.taken,
            (std::vector<std::string>{"open opens", "waiting closed", "later closed"}));
}

}  // namespace
