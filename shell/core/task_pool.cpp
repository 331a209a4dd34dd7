#include "shell/core/task_pool.hpp"

#include <utility>

namespace shell {

TaskPool::TaskPool(Wake wake) : wake_(std::make_shared<const Wake>(std::move(wake))) {}

void TaskPool::start(std::move_only_function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread holds the wake-up of its own: an abandoned task outlives the
  // pool.
  std::thread thread([work = std::move(work), done, wake = wake_]() mutable {
    work();
    done->store(true);
    if (*wake)
      (*wake)();
  });
  std::lock_guard lock(mutex_);
  reapFinished();
  tasks_.push_back(Task{std::move(thread), std::move(done)});
}

bool TaskPool::idle() {
  std::lock_guard lock(mutex_);
  reapFinished();
  return tasks_.empty();
}

std::size_t TaskPool::abandonRunning() {
  std::lock_guard lock(mutex_);
  reapFinished();
  const std::size_t running = tasks_.size();
  for (auto& task : tasks_)
    task.thread.detach();
  tasks_.clear();
  return running;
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

}  // namespace shell
