// How the shell ends its tasks when the application quits: they get a short
// grace to finish, then those still running are abandoned, and a process
// with abandoned tasks ends without releasing what they use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>

#include "shell/core/request_pool.hpp"

namespace shell {

// How long a quit waits for running tasks before it abandons them; the
// process is gone well within three seconds of the quit either way.
inline constexpr std::chrono::milliseconds kShutdownGrace{2000};

// How long after the quit was asked for the process ends at the latest,
// however long the main thread is held before it gets to its grace (see
// QuitDeadline): the grace and a little more, so that the main thread's own
// end, which releases what it can, comes first when it can.
inline constexpr std::chrono::milliseconds kQuitDeadline =
    kShutdownGrace + std::chrono::milliseconds(500);

// Calls `serve` while tasks run and the deadline has not passed, then
// abandons the tasks still running and returns how many. `serve` runs the
// platform's main loop once, waiting until something happens there: workers
// may still need the main thread (a dialog to end, an answer to post), and
// a second signal must still be heard. Each pool wakes the loop as a task
// ends; the caller makes sure something wakes it at the deadline.
std::size_t endTasks(std::initializer_list<RequestPool*> pools,
                     std::chrono::steady_clock::time_point deadline,
                     const std::function<void()>& serve);

// What must happen before the process ends without unwinding: a second
// signal, tasks abandoned after the grace, the display gone. The program's
// services set it (files half written by a running task are removed there),
// so it must be callable from any thread at any time.
using AbruptEndHook = void (*)();

// Returns when no task was abandoned. Otherwise ends the process at once,
// status 0, after flushing the standard streams: a call still running after
// the grace (blocked in the kernel, on a FIFO picked as the key for one)
// still uses the services that returning would free under it. Nothing is
// kept between runs, so ending here loses nothing; a decryption writes its
// file only once whole, and `beforeEnd` removes what it had begun.
void endIfAbandoned(std::size_t abandoned, AbruptEndHook beforeEnd = nullptr);

// Ends the process at once, status 0, from any thread: `beforeEnd` first,
// then the standard streams flushed.
[[noreturn]] void endNow(AbruptEndHook beforeEnd);

}  // namespace shell
