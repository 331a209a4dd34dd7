// One dialog at a time, and none once the application quits.
#include "shell/core/dialog_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(DialogGateTest, ASecondDialogWaitsUntilTheFirstEnds) {
  shell::DialogGate gate;
  ASSERT_TRUE(gate.enter());
  std::atomic<bool> secondIn = false;
  auto second = std::async(std::launch::async, [&] {
    const bool entered = gate.enter();
    secondIn = true;
    return entered;
  });
  // A wrong gate lets the second in at once; a right one only after leave().
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(secondIn);
  gate.leave();
  EXPECT_TRUE(second.get());
  gate.leave();
  EXPECT_TRUE(gate.enter()) << "the turn is free again";
}

TEST(DialogGateTest, ClosingLetsTheWaitingGoAndRefusesEveryLaterDialog) {
  shell::DialogGate gate;
  ASSERT_TRUE(gate.enter());
  auto waiting = std::async(std::launch::async, [&] { return gate.enter(); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(gate.closed());
  gate.close();  // the first dialog is still open
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(gate.closed());
  gate.leave();
  EXPECT_FALSE(gate.enter());
}

}  // namespace
