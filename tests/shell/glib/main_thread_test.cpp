// Handing work from workers to the main thread, and the check that guards
// GTK and WebKit calls against other threads.
#include "shell/glib/main_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "tests/shell/glib/pump_until.hpp"

namespace {

using namespace std::chrono_literals;

using glibtest::pumpUntil;

class MainThreadTest : public ::testing::Test {
 protected:
  // Binds the thread that runs the test, before anything is posted to it.
  void SetUp() override { shell::glib::bindMainThread(); }
};

TEST_F(MainThreadTest, WorkPostedFromAWorkerRunsOnTheMainThreadEvenWhenTheLoopIsIdle) {
  const auto mainThread = std::this_thread::get_id();
  std::optional<std::thread::id> ranOn;
  // The main thread waits in join, not in the loop, while the worker posts.
  std::thread([&] {
    shell::glib::invokeOnMain([&] { ranOn = std::this_thread::get_id(); });
  }).join();
  // The worker has posted and ended by now, but posted work waits for a turn of the loop.
  EXPECT_FALSE(ranOn) << "ran before the main loop turned";
  ASSERT_TRUE(pumpUntil([&] { return ranOn.has_value(); }, 10s));
  EXPECT_EQ(*ranOn, mainThread);
}

// Inside a loop callback the work runs before invokeOnMain returns. The flag is read straight
// after the call, so a later run would not count.
TEST_F(MainThreadTest, WorkPostedFromWithinTheLoopRunsAtOnce) {
  struct Probe {
    bool ranAtOnce = false;
    bool done = false;
  } probe;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<Probe*>(data);
        bool ran = false;
        shell::glib::invokeOnMain([&ran] { ran = true; });
        seen->ranAtOnce = ran;
        seen->done = true;
        // Makes the source fire once; if kept, it could run again after probe is gone.
        return G_SOURCE_REMOVE;
      },
      &probe);
  ASSERT_TRUE(pumpUntil([&] { return probe.done; }, 10s));
  EXPECT_TRUE(probe.ranAtOnce);
}

TEST(MainThreadDeathTest, TheCheckEndsTheProcessOnAnotherThreadInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is built into debug builds only";
#else
  // This style starts the test afresh in a new process instead of relying on a bare fork, which is
  // fragile once threads exist. The child therefore goes through the binding below as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::glib::bindMainThread();
  shell::glib::requireMainThread("a reply on the main thread");  // passes
  EXPECT_DEATH(std::thread([] { shell::glib::requireMainThread("a reply to the page"); }).join(),
               "main thread check failed: a reply to the page ran on another thread");
#endif
}

}  // namespace
