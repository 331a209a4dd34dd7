/*
 * Remembers one thread's id and compares later callers with it; until bindMainThread has run, no
 * thread passes as the main one.
 */
#include "shell/gtk/main_thread.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace shell::gtk {
namespace {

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
  const std::string line =
      std::string("main thread check failed: ") + what + " ran on another thread\n";
  // Written straight to the descriptor, so the line does not depend on a buffer being flushed
  // before the abort.
  [[maybe_unused]] auto written = write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}
#endif

}  // namespace shell::gtk
