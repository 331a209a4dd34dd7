/*
 * Drains several pools against one shared deadline, then abandons each; a nonzero total makes the
 * process exit without unwinding.
 */
#include "shell/core/shutdown.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace shell {

std::size_t endTasks(std::initializer_list<RequestPool*> pools,
                     std::chrono::steady_clock::time_point deadline,
                     const std::function<void()>& serve) {
  const auto running = [&] {
    return std::ranges::any_of(pools, [](RequestPool* pool) { return !pool->idle(); });
  };
  while (running() && std::chrono::steady_clock::now() < deadline)
    serve();
  std::size_t abandoned = 0;
  // Idle pools are ended too: their workers are joined and they add 0.
  for (RequestPool* pool : pools)
    abandoned += pool->abandonRunning();
  return abandoned;
}

void endIfAbandoned(std::size_t abandoned, AbruptEndHook beforeEnd) {
  if (abandoned != 0)
    endNow(beforeEnd);
}

void endNow(AbruptEndHook beforeEnd) {
  if (beforeEnd != nullptr)
    beforeEnd();
  std::fflush(nullptr);
  // Skips static destructors and atexit handlers, which would not flush stdio either, hence the
  // fflush before.
  _exit(0);
}

}  // namespace shell
