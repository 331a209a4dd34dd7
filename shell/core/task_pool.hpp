// Tasks of their own for asset requests, bridge calls and the startup hook:
// one thread each. At shutdown the shell waits a short while for them and
// then abandons those still running (a call stuck in the kernel, such as an
// open() of a FIFO, cannot be interrupted).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {

class TaskPool {
 public:
  using Wake = std::function<void()>;

  // `wake` runs on each task's thread as the task ends, so a thread waiting
  // in the platform's main loop for the pool to empty notices at once. It
  // may run after the pool is gone, from an abandoned task.
  explicit TaskPool(Wake wake);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { abandonRunning(); }

  void start(std::move_only_function<void()> work);
  // True when every task started so far has finished its work.
  bool idle();
  // Joins the finished tasks and lets the others run on unowned; returns how
  // many were left running. What they use must stay alive, so the process
  // should end soon after.
  std::size_t abandonRunning();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();  // with mutex_ held

  std::shared_ptr<const Wake> wake_;
  std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace shell
