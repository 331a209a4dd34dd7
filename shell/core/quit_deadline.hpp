// The grace a quit gives the application, kept by a thread of its own: once
// started, the deadline ends the process when the grace is over unless it
// is dropped first, whatever the main thread is doing then (GTK can hold it
// for seconds, working through the deletion of a large folder that a file
// dialog shows).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class QuitDeadline {
 public:
  // `onExpiry` runs on the deadline's thread when the grace is over; it is
  // expected to end the process.
  explicit QuitDeadline(std::function<void()> onExpiry);
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;
  // Drops the deadline: a quit that got through in time.
  ~QuitDeadline();

  // Any thread. Starts counting `grace` from now; a deadline already started
  // keeps its end. Does nothing when no thread can be made.
  void start(std::chrono::milliseconds grace);

 private:
  void wait(std::chrono::steady_clock::time_point end);

  std::function<void()> onExpiry_;
  std::mutex mutex_;
  std::condition_variable dropped_;
  bool dropping_ = false;
  std::thread thread_;  // made by start(), under the lock
};

}  // namespace shell
