// Tasks of their own for asset requests, bridge calls and the startup hook:
// one thread each, all joined when the shell shuts down so none outlives the
// objects it uses.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace shell::gtk {

class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { joinAll(); }

  void start(std::move_only_function<void()> work);
  void joinAll();
  // True when every task started so far has finished its work.
  bool idle();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();  // with mutex_ held

  std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace shell::gtk
