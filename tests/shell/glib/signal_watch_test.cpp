// SIGINT and SIGTERM on the main loop: the first asks to quit, a second one
// during the quit ends the process with the status of a death by it.
#include "shell/glib/signal_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/captured_fd.hpp"

namespace {

using namespace std::chrono_literals;

// Turns the default main context until `done` holds or a minute has passed.
template <class F>
bool pumpUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(1ms);
  }
  return true;
}

class SignalWatchTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalWatchTest, TheFirstSignalAsksToQuitWithANotice) {
  int requests = 0;
  testsupport::CapturedFd err(STDERR_FILENO);
  {
    shell::glib::SignalWatch watch({[] { return false; }, [&] { ++requests; }});
    std::raise(GetParam());
    EXPECT_TRUE(pumpUntil([&] { return requests > 0; }));
  }
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(err.text(), "\nCtrl+C detected. Shutting down...\n");
}

TEST_P(SignalWatchTest, ASignalDuringTheQuitEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int number = GetParam();
  EXPECT_EXIT(
      {
        bool asked = false;
        shell::glib::SignalWatch watch({[] { return true; }, [&] { asked = true; }});
        std::raise(number);
        pumpUntil([&] { return asked; });
        std::exit(asked ? 3 : 4);
      },
      ::testing::ExitedWithCode(128 + number), "^$");
}

std::string signalName(const ::testing::TestParamInfo<int>& signal) {
  return signal.param == SIGINT ? "Interrupt" : "Terminate";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWatchTest, ::testing::Values(SIGINT, SIGTERM), signalName);

}  // namespace
