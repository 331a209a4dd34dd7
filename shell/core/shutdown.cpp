/*
 * Drains the pool through the caller's loop step, then ends the process directly if tasks remain.
 */
#include "shell/core/shutdown.hpp"

#include <unistd.h>

#include <cstdio>

namespace shell {

std::size_t endTasks(TaskPool& tasks, std::chrono::steady_clock::time_point deadline,
                     const std::function<void()>& serve) {
  while (!tasks.idle() && std::chrono::steady_clock::now() < deadline)
    serve();
  return tasks.abandonRunning();
}

void endIfAbandoned(std::size_t abandoned, AbruptEndHook beforeEnd) {
  if (abandoned == 0)
    return;
  if (beforeEnd != nullptr)
    beforeEnd();
  // _exit does not flush stdio buffers, so they are flushed here first.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace shell
