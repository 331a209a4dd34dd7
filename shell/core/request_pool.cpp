#include "shell/core/request_pool.hpp"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// The processor time a thread has used, by its clock.
std::optional<std::chrono::nanoseconds> usedTime(clockid_t clock) {
  timespec used{};
  if (clock_gettime(clock, &used) != 0)
    return std::nullopt;
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace

// One thread of the pool, as the others see it. Only touched under the
// pool's lock.
struct RequestPool::Worker {
  clockid_t clock{};  // its thread's processor-time clock
  bool busy = false;
  bool waiting = false;  // busy, and taken for waiting
  std::chrono::nanoseconds usedBefore{};
  Clock::time_point lookedAt{};
};

// Everything the workers touch: they hold it themselves, since an abandoned
// worker outlives the pool.
struct RequestPool::Shared {
  Shared(Wake w, RequestLimits l) : wake(std::move(w)), limits(l) {}

  std::size_t working() const { return running - waitingRunning; }
  bool mayStart() const { return !queue.empty() && working() < limits.workers; }
  // Queued tasks wait for a worker taken for waiting: the idle workers look.
  bool watching() const { return limits.spares > 0 && !queue.empty() && !mayStart(); }
  // The workers the queue needs: one for each task that may start now, and
  // one more to watch for waiting tasks when the rest may not.
  bool needsWorker() const {
    const std::size_t free = limits.workers - std::min(working(), limits.workers);
    const std::size_t startable = std::min(queue.size(), free);
    const std::size_t wanted = startable + (limits.spares > 0 && queue.size() > startable ? 1 : 0);
    return !ended && idleWorkers < wanted && threads.size() < limits.workers + limits.spares;
  }
  void lookForWaiting(Clock::time_point now);

  const Wake wake;
  const RequestLimits limits;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Work> queue;
  std::list<Worker> workers;  // one for each thread, kept while the threads run
  std::vector<std::thread> threads;
  std::size_t running = 0;
  std::size_t waitingRunning = 0;  // of the running, those taken for waiting
  std::size_t idleWorkers = 0;
  bool ended = false;
};

// A running task whose thread used less than a hundredth of the time since
// it was last looked at waits for something outside the process: working,
// even on a machine far busier than it has cores, a thread gets more.
void RequestPool::Shared::lookForWaiting(Clock::time_point now) {
  for (Worker& worker : workers) {
    if (!worker.busy || now - worker.lookedAt < limits.watch)
      continue;
    const auto used = usedTime(worker.clock);
    if (!used)
      continue;
    const bool waits = *used - worker.usedBefore < (now - worker.lookedAt) / 100;
    if (waits != worker.waiting) {
      worker.waiting = waits;
      waits ? ++waitingRunning : --waitingRunning;
    }
    worker.usedBefore = *used;
    worker.lookedAt = now;
  }
}

RequestPool::RequestPool(Wake wake, RequestLimits limits)
    : shared_(std::make_shared<Shared>(std::move(wake), limits)) {}

bool RequestPool::addWorker(const std::shared_ptr<Shared>& shared) {
  Worker& worker = shared->workers.emplace_back();
  try {
    shared->threads.emplace_back([shared, &worker] { serve(shared, worker); });
  } catch (const std::system_error&) {
    // The process is out of threads; the workers there are go on.
    shared->workers.pop_back();
    return false;
  }
  return true;
}

bool RequestPool::start(Work work) {
  std::unique_lock lock(shared_->mutex);
  const RequestLimits& limits = shared_->limits;
  // Counted whole, running and waiting alike: how many have started yet
  // depends on how soon the workers woke.
  if (shared_->ended || shared_->queue.size() + shared_->running >= limits.workers + limits.waiting)
    return false;
  shared_->queue.push_back(std::move(work));
  // With no worker at all the task would wait for ever.
  if (shared_->needsWorker() && !addWorker(shared_) && shared_->threads.empty()) {
    Work refused = std::move(shared_->queue.back());
    shared_->queue.pop_back();
    lock.unlock();
    return false;
  }
  lock.unlock();
  shared_->ready.notify_one();
  return true;
}

bool RequestPool::idle() {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.empty() && shared_->running == 0;
}

std::size_t RequestPool::abandonRunning() {
  std::deque<Work> dropped;
  std::vector<std::thread> threads;
  std::size_t running = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    dropped.swap(shared_->queue);
    threads.swap(shared_->threads);
    running = shared_->running;
  }
  shared_->ready.notify_all();
  // With nothing running, every worker is waiting for work or about to:
  // told the pool has ended, each returns at once.
  for (auto& thread : threads) {
    if (running == 0)
      thread.join();
    else
      thread.detach();
  }
  // What still runs is no longer the pool's: it holds the old state, and
  // the pool, ended, takes no more.
  if (running != 0) {
    auto ended = std::make_shared<Shared>(shared_->wake, shared_->limits);
    ended->ended = true;
    shared_ = std::move(ended);
  }
  return running;
}

void RequestPool::serve(const std::shared_ptr<Shared>& shared, Worker& self) {
  std::unique_lock lock(shared->mutex);
  pthread_getcpuclockid(pthread_self(), &self.clock);
  for (;;) {
    ++shared->idleWorkers;
    while (!shared->ended && !shared->mayStart()) {
      if (shared->watching()) {
        shared->ready.wait_for(lock, shared->limits.watch);
        shared->lookForWaiting(Clock::now());
      } else {
        shared->ready.wait(lock);
      }
    }
    --shared->idleWorkers;
    if (shared->ended)
      return;
    Work work = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->running;
    self.busy = true;
    self.usedBefore = usedTime(self.clock).value_or(std::chrono::nanoseconds());
    self.lookedAt = Clock::now();
    // More tasks wait: the next worker, made now, takes one or watches.
    if (shared->needsWorker())
      addWorker(shared);
    lock.unlock();
    work();
    work = nullptr;  // what the task held goes before the pool counts it done
    lock.lock();
    --shared->running;
    if (self.waiting)
      --shared->waitingRunning;
    self.busy = false;
    self.waiting = false;
    lock.unlock();
    if (shared->wake)
      shared->wake();
    lock.lock();
  }
}

}  // namespace shell
