// The workers behind asset requests, bridge calls and the startup hook: a
// bounded number of threads taking tasks from a bounded queue, so that no
// flood of calls from the page can exhaust the process's threads or hold
// the main thread. At shutdown the shell waits a short while for the tasks
// and then abandons those still running (a call stuck in the kernel, such
// as an open() of a FIFO, cannot be interrupted).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace shell {

struct TaskLimits {
  // Threads made on demand and kept until the pool ends. A picker holds one
  // while its dialog is open and a decryption one while it runs; sixteen
  // leave room for both and for the page's assets beside them.
  std::size_t workers = 16;
  // Tasks waiting for a free worker besides those running; past that a
  // task is refused.
  std::size_t waiting = 1024;
};

class TaskPool {
 public:
  using Wake = std::function<void()>;
  using Work = std::move_only_function<void()>;

  // `wake` runs on a worker as each task ends, so a thread waiting in the
  // platform's main loop for the pool to empty notices at once. It may run
  // after the pool is gone, from an abandoned task.
  explicit TaskPool(Wake wake, TaskLimits limits = {});
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { abandonRunning(); }

  // Queues `work` for the next free worker, making one when none is free
  // and the limit allows. Never blocks on a worker and never throws: false
  // when the queue is full, when no worker can be made at all, or once the
  // pool was ended; `work` is then dropped on the calling thread.
  [[nodiscard]] bool start(Work work);
  // True when no task waits and none runs.
  bool idle();
  // Ends the pool: waiting tasks are dropped on the calling thread, idle
  // workers are joined, and when tasks still run the workers are let run on
  // unowned. Returns how many tasks were left running. What they use must
  // stay alive, so the process should end soon after.
  std::size_t abandonRunning();

 private:
  struct Shared;
  static void serve(const std::shared_ptr<Shared>& shared);

  TaskLimits limits_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;  // touched by the owner's thread only
};

}  // namespace shell
