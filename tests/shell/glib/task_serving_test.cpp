// A quit on the GLib main loop: the loop turns for the tasks still running,
// so those that wait on it can finish, until the deadline abandons the rest.
#include "shell/glib/task_serving.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "shell/glib/main_thread.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TaskServingTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::glib::bindMainThread(); }
};

TEST_F(TaskServingTest, ATaskWaitingOnTheMainThreadFinishesWhileTheQuitServesIt) {
  shell::RequestPool pool(shell::glib::wakeMainContext());
  auto answered = std::make_shared<bool>(false);
  // The task blocks until its callback has run on the main thread, which is busy in
  // serveUntilIdle; unless that call turns the loop, the two wait on each other until the
  // deadline.
  ASSERT_TRUE(pool.start([answered] {
    std::promise<void> posted;
    // Capturing `posted` by reference works because the task does not leave its scope before the
    // callback has set it.
    shell::glib::invokeOnMain([&posted, answered] {
      *answered = true;
      posted.set_value();
    });
    posted.get_future().wait();
  }));
  EXPECT_EQ(shell::glib::serveUntilIdle({&pool}, Clock::now() + 60s), 0u);
  EXPECT_TRUE(*answered);
  EXPECT_TRUE(pool.idle());
}

TEST_F(TaskServingTest, ATaskStillRunningAtTheDeadlineIsAbandoned) {
  // Declared outside the block so that the task can still be released after the pool is gone.
  auto release = std::make_shared<std::promise<void>>();
  {
    shell::RequestPool pool(shell::glib::wakeMainContext());
    ASSERT_TRUE(pool.start([released = release->get_future().share()] { released.wait(); }));
    // Finishes at once, so the result of 1 counts only the task left running, not both.
    ASSERT_TRUE(pool.start([] {}));
    EXPECT_EQ(shell::glib::serveUntilIdle({&pool}, Clock::now() + 50ms), 1u);
  }
  // Comes after the pool's destruction, which therefore must not wait for the abandoned task, or
  // the test would hang.
  release->set_value();
}

TEST_F(TaskServingTest, AnswersPostedByFinishedTasksRunWhenServedReady) {
  bool ran = false;
  shell::RequestPool pool(shell::glib::wakeMainContext());
  std::promise<void> posted;
  ASSERT_TRUE(pool.start([&] {
    shell::glib::invokeOnMain([&ran] { ran = true; });
    posted.set_value();
  }));
  // Makes sure the callback is already queued, so the next check shows that posting alone does not
  // run it.
  posted.get_future().wait();
  EXPECT_FALSE(ran);
  shell::glib::serveReady();
  EXPECT_TRUE(ran);
}

}  // namespace
