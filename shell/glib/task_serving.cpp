#include "shell/glib/task_serving.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "shell/core/shutdown.hpp"

namespace shell::glib {

RequestPool::Wake wakeMainContext() {
  return [] { g_main_context_wakeup(nullptr); };
}

std::size_t serveUntilIdle(std::initializer_list<RequestPool*> pools,
                           std::chrono::steady_clock::time_point deadline) {
  if (std::ranges::all_of(pools, [](RequestPool* pool) { return pool->idle(); }))
    return endTasks(pools, deadline, [] {});
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const guint timer = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(left.count(), 1)),
      [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const std::size_t abandoned =
      endTasks(pools, deadline, [] { g_main_context_iteration(nullptr, TRUE); });
  g_source_remove(timer);
  return abandoned;
}

void serveReady() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace shell::glib
