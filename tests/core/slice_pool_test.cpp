/*
 * Runs core::SlicePool through forEach, which calls a task once per index and hands back one
 * result for the whole job. The parameterised test counts the calls for several mixes of threads
 * and tasks; the others look at how many tasks overlap, how a failure or an exception travels back
 * to the caller, and how two callers share one pool. Tasks report through locals captured by
 * reference, which works because the locals outlive the forEach call. The last test narrows the
 * CPU mask and compares defaultWorkerCount with it.
 */
#include "core/slice_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using core::SlicePool;
using namespace std::chrono_literals;

struct Shape {
  std::size_t threads;
  std::size_t tasks;
};

class SlicePoolShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(SlicePoolShapeTest, RunsEveryIndexOnce) {
  const auto [threads, tasks] = GetParam();
  SlicePool pool(threads);
  ASSERT_EQ(pool.size(), threads);
  // Tasks may run on different threads, so each counter is atomic. The at() below throws on an
  // index out of range; with no tasks the vector is empty, so even one call would show.
  std::vector<std::atomic<int>> runs(tasks);
  auto done = pool.forEach(tasks, [&](std::size_t index, std::stop_token) {
    ++runs.at(index);
    return common::Result<void>{};
  });
  ASSERT_TRUE(done) << done.error().message();
  for (std::size_t i = 0; i < tasks; ++i) {
    EXPECT_EQ(runs[i], 1) << "index " << i;
  }
}

// The shapes cover an empty job, fewer tasks than threads (one for three, seven for eight) and
// many more tasks than threads.
INSTANTIATE_TEST_SUITE_P(Shapes, SlicePoolShapeTest,
                         testing::Values(Shape{1, 0}, Shape{1, 5}, Shape{3, 1}, Shape{3, 100},
                                         Shape{8, 7}));

// As many tasks at once as threads, and never more: the first `threads`
// tasks wait until all of them are in, which they can only do side by side.
TEST(SlicePool, RunsAsManyTasksAtOnceAsItHasThreadsAndNoMore) {
  constexpr std::size_t kThreads = 3;
  SlicePool pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t most = 0;
  bool allMet = false;
  auto done = pool.forEach(30, [&](std::size_t index, std::stop_token) -> common::Result<void> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    // The third task to enter sees running == 3, sets allMet and lowers running to 2 before the
    // other two wake. They would then miss the count, so allMet lets them through as well.
    if (index < kThreads &&
        !changed.wait_for(lock, 10s, [&] { return running == kThreads || allMet; })) {
      --running;
      return common::fail("the first tasks never ran together");
    }
    allMet = true;
    --running;
    return {};
  });
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(most, kThreads);
}

TEST(SlicePool, AFailureStartsNoFurtherIndex) {
  SlicePool pool(1);
  // A plain vector is enough, as a pool of one thread runs one task at a time; its order is also
  // the order in which indices were started.
  std::vector<std::size_t> ran;
  auto done = pool.forEach(10, [&](std::size_t index, std::stop_token) -> common::Result<void> {
    ran.push_back(index);
    if (index == 2) {
      return common::fail("task 2 failed");
    }
    return {};
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "task 2 failed");
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
}

// The task that gives up because another failed returns its own error; the
// caller must still see the one that caused it.
TEST(SlicePool, TasksStillRunningAreToldToGiveUpAndTheCauseIsReturned) {
  SlicePool pool(2);
  std::atomic<bool> waiting = false;
  auto done =
      pool.forEach(2, [&](std::size_t index, std::stop_token abandoned) -> common::Result<void> {
        if (index == 0) {
          waiting = true;
          const auto until = std::chrono::steady_clock::now() + 10s;
          while (!abandoned.stop_requested() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
          }
          return common::fail(abandoned.stop_requested() ? "gave up" : "never told");
        }
        // Index 1 holds its failure back until index 0 is running. Failing earlier could keep
        // index 0 from starting at all, and no task would be left to be told.
        while (!waiting) {
          std::this_thread::sleep_for(1ms);
        }
        return common::fail("the cause");
      });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "the cause");
}

TEST(SlicePool, AnExceptionFromATaskReachesTheCaller) {
  SlicePool pool(2);
  std::atomic<int> ran = 0;
  const SlicePool::Task task = [&](std::size_t index, std::stop_token) -> common::Result<void> {
    ++ran;
    if (index == 0) {
      throw std::runtime_error("boom");
    }
    return {};
  };
  try {
    (void)pool.forEach(1, task);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
  // The pool is still whole afterwards.
  EXPECT_TRUE(pool.forEach(4, [](std::size_t, std::stop_token) { return common::Result<void>{}; }));
}

// Two jobs at once on one pool: each gets its own indices and its own result.
TEST(SlicePool, JobsFromSeveralCallersShareThePool) {
  SlicePool pool(2);
  std::atomic<int> first = 0;
  std::atomic<int> second = 0;
  common::Result<void> failed;
  std::thread other([&] {
    failed = pool.forEach(50, [&](std::size_t index, std::stop_token) -> common::Result<void> {
      ++second;
      // The failure sits on the last index, so no later one is skipped and the count can still
      // reach 50.
      if (index == 49) {
        return common::fail("second job failed");
      }
      return {};
    });
  });
  auto succeeded = pool.forEach(50, [&](std::size_t, std::stop_token) {
    ++first;
    std::this_thread::sleep_for(100us);
    return common::Result<void>{};
  });
  other.join();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(first, 50);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "second job failed");
  EXPECT_EQ(second, 50);
}

// taskset and cgroups narrow the CPUs a process may use; the pool follows
// them, so that on one allowed core the callers keep their one-thread path.
TEST(SlicePool, DefaultSizeFollowsTheAllowedCpus) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  const std::size_t allowed = static_cast<std::size_t>(CPU_COUNT(&original));
  EXPECT_EQ(core::defaultWorkerCount(), std::clamp<std::size_t>(allowed, 1, 8));

  // CPU 0 may be outside the mask, so the search takes the first CPU that is in it.
  std::size_t first = 0;
  while (!CPU_ISSET(first, &original)) {
    ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t onOneCpu = core::defaultWorkerCount();
  // The mask goes back before the result is checked, so a wrong count does not leave the thread
  // tied to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(onOneCpu, 1u);
}

}  // namespace
