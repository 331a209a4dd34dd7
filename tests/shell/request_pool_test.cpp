// The bounded pool of workers and how a quit ends it: finished tasks are
// counted, the rest are abandoned after the grace, and the process then ends.
#include "shell/core/request_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

TEST(RequestPoolTest, EachTaskWakesTheLoopAsItEnds) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  shell::RequestPool pool([wakes] { ++*wakes; });
  EXPECT_TRUE(pool.idle());
  Blocker blocker;
  ASSERT_TRUE(pool.start(blocker.task()));
  ASSERT_TRUE(pool.start([] {}));
  EXPECT_FALSE(pool.idle());
  blocker.release->set_value();
  const auto deadline = Clock::now() + 30s;
  while (!pool.idle() && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(pool.idle());
  EXPECT_EQ(wakes->load(), 2);
  EXPECT_EQ(pool.abandonRunning(), 0u);
}

TEST(RequestPoolTest, EndingTasksServesTheLoopUntilTheyFinish) {
  shell::RequestPool pool([] {});
  Blocker blocker;
  ASSERT_TRUE(pool.start(blocker.task()));
  int served = 0;
  // The loop is where a task gets what it waits for (a dialog's end, an
  // answer posted): here the first turn releases it.
  const auto abandoned = shell::endTasks({&pool}, Clock::now() + 60s, [&] {
    if (served++ == 0)
      blocker.release->set_value();
    std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(abandoned, 0u);
  EXPECT_GE(served, 1);
  EXPECT_TRUE(pool.idle());
}

TEST(RequestPoolTest, TasksStillRunningAtTheDeadlineAreAbandonedAndCounted) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  Blocker stuck;
  {
    shell::RequestPool pool([wakes] { ++*wakes; });
    ASSERT_TRUE(pool.start(stuck.task()));
    ASSERT_TRUE(pool.start(stuck.task()));
    ASSERT_TRUE(pool.start([] {}));
    int served = 0;
    const auto abandoned = shell::endTasks({&pool}, Clock::now() + 50ms, [&] {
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

// Waits, a minute at most, until `done` holds.
template <class F>
bool waitUntil(F done) {
  const auto deadline = Clock::now() + 60s;
  while (!done() && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return done();
}

TEST(RequestPoolTest, AFloodRunsOnTheBoundedWorkersAndWhatCannotWaitIsRefused) {
  shell::RequestPool pool([] {}, {.workers = 2, .waiting = 3});
  Blocker blocker;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> ran{0};
  auto task = [&, released = blocker.released] {
    const int now = ++running;
    for (int most = mostAtOnce.load();
         now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
    }
    released.wait();
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    --running;
    ++ran;
  };
  // Two run, three wait, the rest of the flood is refused and dropped.
  int taken = 0;
  for (int i = 0; i < 50; ++i)
    taken += pool.start(task) ? 1 : 0;
  EXPECT_EQ(taken, 5);
  EXPECT_TRUE(waitUntil([&] { return running.load() == 2; }));

  blocker.release->set_value();
  EXPECT_TRUE(waitUntil([&] { return pool.idle(); }));
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(mostAtOnce.load(), 2);
  EXPECT_LE(threads.size(), 2u);
  // The pool goes on taking work once the flood has drained.
  EXPECT_TRUE(pool.start(task));
  EXPECT_TRUE(waitUntil([&] { return pool.idle(); }));
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.abandonRunning(), 0u);
}

// A task blocked in the kernel (here on a future: no processor time either)
// holds its thread, but not its worker: a spare runs the next task, and no
// more spares run than the pool has.
TEST(RequestPoolTest, TasksTakenForWaitingMakeRoomForOthersUpToTheSpares) {
  shell::RequestPool pool([] {}, {.workers = 1, .waiting = 8, .spares = 2});
  Blocker blocker;
  std::atomic<int> started{0};
  auto task = [&started, released = blocker.released] {
    ++started;
    released.wait();
  };
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pool.start(task));
  EXPECT_TRUE(waitUntil([&] { return started.load() == 3; })) << started.load();
  std::this_thread::sleep_for(500ms);  // five looks more, and still no fourth
  EXPECT_EQ(started.load(), 3);
  blocker.release->set_value();
  EXPECT_TRUE(waitUntil([&] { return pool.idle(); }));
  EXPECT_EQ(started.load(), 5);
}

// A task that works uses processor time, and the next one waits for it
// however long it runs: the pool never runs more working tasks than its
// workers.
TEST(RequestPoolTest, AWorkingTaskIsNeverTakenForWaiting) {
  shell::RequestPool pool([] {}, {.workers = 1, .waiting = 8, .spares = 2});
  std::atomic<bool> stop{false};
  std::atomic<bool> secondRan{false};
  ASSERT_TRUE(pool.start([&stop] {
    while (!stop.load()) {
    }
  }));
  ASSERT_TRUE(pool.start([&secondRan] { secondRan = true; }));
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(secondRan.load()) << "the working task was taken for waiting";
  stop = true;
  EXPECT_TRUE(waitUntil([&] { return secondRan.load(); }));
  EXPECT_TRUE(waitUntil([&] { return pool.idle(); }));
}

// Records where it was destroyed and whether it ran.
struct Probe {
  std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::thread::id> destroyedOn = std::make_shared<std::thread::id>();
  std::move_only_function<void()> task() {
    struct Noting {
      std::shared_ptr<std::thread::id> where;
      Noting(const Noting&) = delete;
      Noting(Noting&& other) noexcept : where(std::move(other.where)) {}
      explicit Noting(std::shared_ptr<std::thread::id> w) : where(std::move(w)) {}
      ~Noting() {
        if (where)
          *where = std::this_thread::get_id();
      }
    };
    return [ran = ran, noting = Noting(destroyedOn)] { ran->store(true); };
  }
};

TEST(RequestPoolTest, AnEndedPoolDropsWaitingTasksOnTheCallingThreadAndTakesNoMore) {
  Blocker stuck;
  Probe waiting;
  {
    shell::RequestPool pool([] {}, {.workers = 1, .waiting = 4});
    std::atomic<bool> started{false};
    ASSERT_TRUE(pool.start([&started, released = stuck.released] {
      started = true;
      released.wait();
    }));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    ASSERT_TRUE(pool.start(waiting.task()));
    EXPECT_EQ(pool.abandonRunning(), 1u);
    EXPECT_TRUE(pool.idle());
    EXPECT_FALSE(pool.start([] {}));
  }
  EXPECT_FALSE(waiting.ran->load());
  EXPECT_EQ(*waiting.destroyedOn, std::this_thread::get_id())
      << "what a waiting task holds (a reply, a request) belongs to the pool's thread";
  stuck.release->set_value();
}

TEST(RequestPoolTest, TheGraceAlsoWaitsForTasksStillQueued) {
  shell::RequestPool pool([] {}, {.workers = 1, .waiting = 4});
  Blocker blocker;
  Probe queued;
  ASSERT_TRUE(pool.start(blocker.task()));
  ASSERT_TRUE(pool.start(queued.task()));
  int served = 0;
  const auto abandoned = shell::endTasks({&pool}, Clock::now() + 60s, [&] {
    if (served++ == 0)
      blocker.release->set_value();
    std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(abandoned, 0u);
  EXPECT_TRUE(queued.ran->load());
}

TEST(RequestPoolTest, NothingRunningMeansNoServingAtAll) {
  shell::RequestPool pool([] {});
  int served = 0;
  EXPECT_EQ(shell::endTasks({&pool}, Clock::now() + 60s, [&] { ++served; }), 0u);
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

TEST(ShutdownDeathTest, WhatMustGoBeforeAnAbruptEndRunsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr auto removeFiles = +[] { std::fputs("partial files removed", stderr); };
  shell::endIfAbandoned(0, removeFiles);  // returns, and leaves the files to their owners
  EXPECT_EXIT(
      {
        shell::endIfAbandoned(1, removeFiles);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^partial files removed$");
}

}  // namespace
