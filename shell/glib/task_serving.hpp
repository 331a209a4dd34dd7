// The shell's tasks and the GLib main loop: tasks wake the loop as they
// end, and at a quit the loop keeps turning for them until the grace ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>

#include "shell/core/request_pool.hpp"

namespace shell::glib {

// A pool whose tasks wake the default main context as they end, so a loop
// waiting for the pool to empty notices at once.
RequestPool::Wake wakeMainContext();

// Turns the default main context until the pools are empty or the deadline
// has passed, then abandons what still runs and returns how many. One timer
// wakes the loop at the deadline.
std::size_t serveUntilIdle(std::initializer_list<RequestPool*> pools,
                           std::chrono::steady_clock::time_point deadline);

// Runs what is ready now without waiting: the answers posted by the tasks
// just joined, so their handles are released on this thread.
void serveReady();

}  // namespace shell::glib
