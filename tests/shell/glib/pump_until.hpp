// Turns the default main context from a test until a condition holds.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace glibtest {

// Until `done` holds (true) or `limit` has passed (false).
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace glibtest
