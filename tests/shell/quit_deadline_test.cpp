// The quit's deadline on its own thread: it ends (here: reports) when the
// grace is over, and not at all once dropped.
#include "shell/core/quit_deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::atomic<int>& count, int wanted) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (count.load() < wanted && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  return count.load() >= wanted;
}

TEST(QuitDeadlineTest, ExpiresOnceAfterTheGraceWhoeverStartsIt) {
  std::atomic<int> expired{0};
  shell::QuitDeadline deadline([&] { ++expired; });
  const auto started = std::chrono::steady_clock::now();
  std::thread other([&] { deadline.start(50ms); });
  other.join();
  deadline.start(50ms);  // a second quit keeps the first one's end
  EXPECT_TRUE(waitFor(expired, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(expired.load(), 1);
}

TEST(QuitDeadlineTest, DroppedBeforeItsEndItNeverExpires) {
  std::atomic<int> expired{0};
  {
    shell::QuitDeadline deadline([&] { ++expired; });
    deadline.start(std::chrono::hours(1));
  }  // returns at once, not after the hour
  {
    shell::QuitDeadline unstarted([&] { ++expired; });
  }
  EXPECT_EQ(expired.load(), 0);
}

}  // namespace
