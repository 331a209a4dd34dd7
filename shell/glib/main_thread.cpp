/*
 * Keeps the main loop thread's id in one atomic, which the checks compare with the calling
 * thread's id.
 */
#include "shell/glib/main_thread.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/output.hpp"

namespace shell::glib {
namespace {

// Until bindMainThread() runs this is the default id, which matches no running thread, so
// onMainThread() is false everywhere.
std::atomic<std::thread::id> boundThread;

}  // namespace

void bindMainThread() {
  boundThread.store(std::this_thread::get_id());
}

bool onMainThread() {
  return boundThread.load() == std::this_thread::get_id();
}

#ifndef NDEBUG
void requireMainThread(const char* what) {
  if (onMainThread())
    return;
  common::writeAll(STDERR_FILENO,
                   std::string("main thread check failed: ") + what + " ran on another thread\n");
  std::abort();
}
#endif

}  // namespace shell::glib
