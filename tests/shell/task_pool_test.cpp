// Tasks of their own and how a quit ends them: finished ones are joined,
// the rest are abandoned after the grace, and the process then ends.
#include "shell/core/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "shell/core/shutdown.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A task that runs until released; it holds what it uses itself, so it may
// outlive the pool and the test.
struct Blocker {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::move_only_function<void()> task() {
    return [released = released] { released.wait(); };
  }
};

TEST(TaskPoolTest, EachTaskWakesTheLoopAsItEnds) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  shell::TaskPool pool([wakes] { ++*wakes; });
  EXPECT_TRUE(pool.idle());
  Blocker blocker;
  pool.start(blocker.task());
  pool.start([] {});
  EXPECT_FALSE(pool.idle());
  blocker.release->set_value();
  const auto deadline = Clock::now() + 30s;
  while (!pool.idle() && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(pool.idle());
  EXPECT_EQ(wakes->load(), 2);
  EXPECT_EQ(pool.abandonRunning(), 0u);
}

TEST(TaskPoolTest, EndingTasksServesTheLoopUntilTheyFinish) {
  shell::TaskPool pool([] {});
  Blocker blocker;
  pool.start(blocker.task());
  int served = 0;
  // The loop is where a task gets what it waits for (a dialog's end, an
  // answer posted): here the first turn releases it.
  const auto abandoned = shell::endTasks(pool, Clock::now() + 60s, [&] {
    if (served++ == 0)
      blocker.release->set_value();
    std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(abandoned, 0u);
  EXPECT_GE(served, 1);
  EXPECT_TRUE(pool.idle());
}

TEST(TaskPoolTest, TasksStillRunningAtTheDeadlineAreAbandonedAndCounted) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  Blocker stuck;
  {
    shell::TaskPool pool([wakes] { ++*wakes; });
    pool.start(stuck.task());
    pool.start(stuck.task());
    pool.start([] {});
    int served = 0;
    const auto abandoned = shell::endTasks(pool, Clock::now() + 50ms, [&] {
      ++served;
      std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(abandoned, 2u);
    EXPECT_GE(served, 1);
    EXPECT_TRUE(pool.idle()) << "abandoned tasks are no longer the pool's";
  }
  // The pool is gone; the abandoned tasks end and wake through what they hold.
  stuck.release->set_value();
  const auto deadline = Clock::now() + 30s;
  while (wakes->load() < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wakes->load(), 3);
}

TEST(TaskPoolTest, NothingRunningMeansNoServingAtAll) {
  shell::TaskPool pool([] {});
  int served = 0;
  EXPECT_EQ(shell::endTasks(pool, Clock::now() + 60s, [&] { ++served; }), 0u);
  EXPECT_EQ(served, 0);
}

TEST(ShutdownDeathTest, AnAbandonedTaskEndsTheProcessWithStatusZeroAfterFlushing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::endIfAbandoned(0);  // returns
  EXPECT_EXIT(
      {
        std::fflush(stderr);
        std::setvbuf(stderr, nullptr, _IOFBF, 256);
        std::fputs("left in the buffer", stderr);
        shell::endIfAbandoned(1);
        std::fputs(" and returned", stderr);
        std::fflush(stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^left in the buffer$");
}

}  // namespace
