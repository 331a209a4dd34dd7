#include "core/slice_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

namespace core {

namespace {

constexpr std::size_t kMaxWorkers = 8;

}  // namespace

std::size_t defaultWorkerCount() {
  std::size_t cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const auto count = static_cast<std::size_t>(CPU_COUNT(&allowed));
    cores = cores == 0 ? count : std::min(cores, count);
  }
  return std::clamp<std::size_t>(cores, 1, kMaxWorkers);
}

// Lives in forEach's frame; everything but `task` and `count` is guarded by
// the pool's mutex.
struct SlicePool::Job {
  const Task* task = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;
  std::size_t running = 0;
  std::stop_source abandon;
  std::optional<common::Error> failure;
  std::exception_ptr thrown;
  std::condition_variable finished;

  bool handedOut() const { return next == count || abandon.stop_requested(); }
  bool done() const { return running == 0 && handedOut(); }
};

SlicePool::SlicePool(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // The threads started would end the process if the pool were left
    // with them unjoined: it makes do with them.
    if (threads_.empty()) {
      throw;
    }
  }
}

SlicePool::~SlicePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

common::Result<void> SlicePool::forEach(std::size_t count, const Task& task) {
  if (count == 0) {
    return {};
  }
  Job job;
  job.task = &task;
  job.count = count;
  std::unique_lock lock(mutex_);
  queue_.push_back(&job);
  wake_.notify_all();
  job.finished.wait(lock, [&job] { return job.done(); });
  if (job.thrown) {
    std::rethrow_exception(job.thrown);
  }
  if (job.failure) {
    return common::fail(std::move(*job.failure));
  }
  return {};
}

void SlicePool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return;
    }
    Job& job = *queue_.front();
    const std::size_t index = job.next++;
    if (job.handedOut()) {
      queue_.pop_front();
    }
    ++job.running;
    lock.unlock();

    common::Result<void> result;
    std::exception_ptr thrown;
    try {
      result = (*job.task)(index, job.abandon.get_token());
    } catch (...) {
      thrown = std::current_exception();
    }

    lock.lock();
    --job.running;
    // The first failure is recorded before the others are told to give up,
    // under the same lock, so a task that gives up because of it can never
    // be taken for the cause.
    if ((thrown || !result) && !job.abandon.stop_requested()) {
      if (thrown) {
        job.thrown = thrown;
      } else {
        job.failure = std::move(result.error());
      }
      job.abandon.request_stop();
      std::erase(queue_, &job);
    }
    // Told under the lock: the job lives in its caller's frame, which may be
    // gone as soon as the caller sees it done.
    if (job.done()) {
      job.finished.notify_all();
    }
  }
}

}  // namespace core
