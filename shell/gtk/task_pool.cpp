/*
 * Runs each piece of work on a thread of its own and joins finished threads whenever the pool is
 * next used, under the mutex that guards the list.
 */
#include "shell/gtk/task_pool.hpp"

#include <glib.h>

#include <utility>

namespace shell::gtk {

void TaskPool::start(std::move_only_function<void()> work) {
  // Shared with the thread, which may still set it after abandonRunning has dropped the Task.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done]() mutable {
    work();
    done->store(true);
    g_main_context_wakeup(nullptr);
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
      // The work is over by now, so this wait is short.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace shell::gtk
