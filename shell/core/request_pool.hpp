// The workers behind asset requests, bridge calls and the startup hook: a
// bounded number of threads taking tasks from a bounded queue, so that no
// flood of calls from the page can exhaust the process's threads or hold
// the main thread. At shutdown the shell waits a short while for the tasks
// and then abandons those still running (a call stuck in the kernel, such
// as an open() of a FIFO, cannot be interrupted).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

struct RequestLimits {
  // Tasks that run at once while they work.
  std::size_t workers = 16;
  // Tasks waiting for a worker besides those running; past that a task is
  // refused.
  std::size_t waiting = 1024;
  // Threads beyond `workers` for tasks that would otherwise wait behind a
  // task that waits itself: one blocked in the kernel on a slow file (a
  // FIFO, a stalled network mount) holds its thread, and nothing takes that
  // back. A running task whose thread has used next to no processor time
  // for a while is taken for waiting and no longer counts against
  // `workers`. None by default: every running task counts.
  std::size_t spares = 0;
  // How long a task is watched before it can be taken for waiting.
  std::chrono::milliseconds watch{100};
};

class RequestPool {
 public:
  using Wake = std::function<void()>;
  using Work = std::move_only_function<void()>;

  // `wake` runs on a worker as each task ends, so a thread waiting in the
  // platform's main loop for the pool to empty notices at once. It may run
  // after the pool is gone, from an abandoned task.
  explicit RequestPool(Wake wake, RequestLimits limits = {});
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  ~RequestPool() { abandonRunning(); }

  // Queues `work` for the next free worker, making one when none is free
  // and the limits allow. Never blocks on a worker and never throws: false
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
  struct Worker;
  static void serve(const std::shared_ptr<Shared>& shared, Worker& self);
  static bool addWorker(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

// Page calls and the startup hook. A decryption works on one of sixteen
// workers; one that waits on a slow file makes room for another, up to 64
// threads in all, so that even a flood of decryptions that all wait keeps
// the memory they hold in bounds. A picker's call holds its worker only to
// hand the dialog over.
inline constexpr RequestLimits kCallTasks{.workers = 16, .waiting = 1024, .spares = 48};

// The page's assets, answered from memory, on workers of their own so that
// no page call holds them back.
inline constexpr RequestLimits kAssetTasks{.workers = 4, .waiting = 1024};

}  // namespace shell
