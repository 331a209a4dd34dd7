#include "shell/core/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace shell {

// Everything the workers touch: they hold it themselves, since an abandoned
// worker outlives the pool.
struct TaskPool::Shared {
  explicit Shared(Wake w) : wake(std::move(w)) {}

  const Wake wake;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Work> waiting;
  std::size_t running = 0;
  std::size_t idleWorkers = 0;
  bool ended = false;
};

TaskPool::TaskPool(Wake wake, TaskLimits limits)
    : limits_(limits), shared_(std::make_shared<Shared>(std::move(wake))) {
  workers_.reserve(limits_.workers);
}

bool TaskPool::start(Work work) {
  std::unique_lock lock(shared_->mutex);
  // Counted whole, running and waiting alike: how many have started yet
  // depends on how soon the workers woke.
  if (shared_->ended ||
      shared_->waiting.size() + shared_->running >= limits_.workers + limits_.waiting)
    return false;
  shared_->waiting.push_back(std::move(work));
  if (shared_->idleWorkers < shared_->waiting.size() && workers_.size() < limits_.workers) {
    try {
      workers_.emplace_back([shared = shared_] { serve(shared); });
    } catch (const std::system_error&) {
      // The process is out of threads. The workers there are will get to
      // the task in turn; with none at all it would wait for ever.
      if (workers_.empty()) {
        Work refused = std::move(shared_->waiting.back());
        shared_->waiting.pop_back();
        lock.unlock();
        return false;
      }
    }
  }
  lock.unlock();
  shared_->ready.notify_one();
  return true;
}

bool TaskPool::idle() {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting.empty() && shared_->running == 0;
}

std::size_t TaskPool::abandonRunning() {
  std::deque<Work> dropped;
  std::size_t running = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    dropped.swap(shared_->waiting);
    running = shared_->running;
  }
  shared_->ready.notify_all();
  // With nothing running, every worker is waiting for work or about to:
  // told the pool has ended, each returns at once.
  for (auto& worker : workers_) {
    if (running == 0)
      worker.join();
    else
      worker.detach();
  }
  workers_.clear();
  // What still runs is no longer the pool's: it holds the old state, and
  // the pool, ended, takes no more.
  if (running != 0) {
    auto ended = std::make_shared<Shared>(shared_->wake);
    ended->ended = true;
    shared_ = std::move(ended);
  }
  return running;
}

void TaskPool::serve(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idleWorkers;
    shared->ready.wait(lock, [&] { return shared->ended || !shared->waiting.empty(); });
    --shared->idleWorkers;
    if (shared->ended)
      return;
    Work work = std::move(shared->waiting.front());
    shared->waiting.pop_front();
    ++shared->running;
    lock.unlock();
    work();
    work = nullptr;  // what the task held goes before the pool counts it done
    lock.lock();
    --shared->running;
    lock.unlock();
    if (shared->wake)
      shared->wake();
    lock.lock();
  }
}

}  // namespace shell
