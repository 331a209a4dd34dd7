// SIGINT, SIGTERM and SIGHUP: the first asks the main loop to quit with a
// notice, whatever asked to quit before it; a second one ends the process
// at once with the status of a death by it, after the abrupt end's hook.
// Neither waits for the main thread.
#include "shell/glib/signal_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "common/output.hpp"
#include "shell/glib/main_thread.hpp"
#include "tests/shell/glib/pump_until.hpp"
#include "tests/support/captured_fd.hpp"

namespace {

using namespace std::chrono_literals;

using glibtest::pumpUntil;

void noteAbruptEnd() {
  common::writeAll(STDERR_FILENO, "files removed\n");
}

class SignalWatchTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { shell::glib::bindMainThread(); }
};

TEST_P(SignalWatchTest, TheFirstSignalAsksToQuitWithANotice) {
  int requests = 0;
  testsupport::CapturedFd err(STDERR_FILENO);
  {
    shell::glib::SignalWatch watch({[&] { ++requests; }, &noteAbruptEnd, nullptr});
    std::raise(GetParam());
    EXPECT_TRUE(pumpUntil([&] { return requests > 0; }));
  }
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(err.text(), "\nCtrl+C detected. Shutting down...\n");
}

TEST_P(SignalWatchTest, ASecondSignalEndsTheProcessAtOnceAfterTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int number = GetParam();
  EXPECT_EXIT(
      {
        int requests = 0;
        shell::glib::SignalWatch watch({[&] { ++requests; }, &noteAbruptEnd, nullptr});
        std::raise(number);
        pumpUntil([&] { return requests > 0; });
        std::raise(number);
        pumpUntil([] { return false; });
        std::exit(3);
      },
      ::testing::ExitedWithCode(128 + number),
      "^\nCtrl\\+C detected. Shutting down...\nfiles removed\n$");
}

// The main thread raises the signal and then does not turn the loop: the
// notice and the hook that must not wait for it come all the same, the
// request only once the loop turns.
TEST_P(SignalWatchTest, TheNoticeAndTheSignalledHookDoNotWaitForTheMainLoop) {
  std::atomic<bool> signalled{false};
  int requests = 0;
  testsupport::CapturedFd err(STDERR_FILENO);
  {
    shell::glib::SignalWatch watch(
        {[&] { ++requests; }, &noteAbruptEnd, [&] { signalled.store(true); }});
    std::raise(GetParam());
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!signalled.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(signalled.load());
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(pumpUntil([&] { return requests > 0; }));
  }
  EXPECT_EQ(err.text(), "\nCtrl+C detected. Shutting down...\n");
}

std::string signalName(const ::testing::TestParamInfo<int>& signal) {
  switch (signal.param) {
    case SIGINT:
      return "Interrupt";
    case SIGTERM:
      return "Terminate";
    case SIGHUP:
      return "Hangup";
  }
  return "Other";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWatchTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         signalName);

}  // namespace
