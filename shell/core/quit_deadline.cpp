/*
 * Waits on a thread of its own until the grace runs out or the destructor drops it; the mutex
 * guards the flag and the thread's creation, so at most one wait starts.
 */
#include "shell/core/quit_deadline.hpp"

#include <system_error>
#include <utility>

namespace shell {

QuitDeadline::QuitDeadline(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}

QuitDeadline::~QuitDeadline() {
  {
    std::lock_guard lock(mutex_);
    dropping_ = true;
  }
  dropped_.notify_all();
  // Joined with the mutex released, since the waiting thread must retake it to return.
  if (thread_.joinable())
    thread_.join();
}

void QuitDeadline::start(std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (dropping_ || thread_.joinable())
    return;
  const auto end = std::chrono::steady_clock::now() + grace;
  try {
    thread_ = std::thread([this, end] { wait(end); });
  } catch (const std::system_error&) {
    // Out of threads: the main thread's own grace is all there is.
  }
}

void QuitDeadline::wait(std::chrono::steady_clock::time_point end) {
  std::unique_lock lock(mutex_);
  if (dropped_.wait_until(lock, end, [this] { return dropping_; }))
    return;
  lock.unlock();
  onExpiry_();
}

}  // namespace shell
