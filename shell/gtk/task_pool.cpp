#include "shell/gtk/task_pool.hpp"

#include <utility>

namespace shell::gtk {

void TaskPool::start(std::move_only_function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done]() mutable {
    work();
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  reapFinished();
  tasks_.push_back(Task{std::move(thread), std::move(done)});
}

void TaskPool::joinAll() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks)
    task.thread.join();
}

bool TaskPool::idle() {
  std::lock_guard lock(mutex_);
  reapFinished();
  return tasks_.empty();
}

void TaskPool::reapFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace shell::gtk
