// A few threads that run the slices of large jobs. The pool is sized by the
// machine once and shared by every caller, so overlapping jobs never add
// threads; a job's tasks are handed out one at a time, first job first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace core {

// The cores this process may run on (its affinity mask, which taskset and
// cgroups narrow; hardware_concurrency does not see that), at most 8 and at
// least 1. More threads than that only compete for memory bandwidth.
std::size_t defaultWorkerCount();

class SlicePool {
 public:
  // `abandoned` is requested once another task of the same job has failed,
  // so a long task can end early; what it returns then is not used.
  using Task = std::function<common::Result<void>(std::size_t index, std::stop_token abandoned)>;

  // Starts the threads. When the system refuses some of them, or memory for
  // them runs out, the pool makes do with those it got; std::system_error
  // or std::bad_alloc only when it gets none.
  explicit SlicePool(std::size_t threads = defaultWorkerCount());
  // Joins the threads. No forEach may be running.
  ~SlicePool();
  SlicePool(const SlicePool&) = delete;
  SlicePool& operator=(const SlicePool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Runs task(0) ... task(count - 1) on the pool's threads, at most size()
  // at once, and returns once all that were started have ended: the first
  // failure, or success. After a failure no further index is started. An
  // exception from a task is thrown again here. Safe to call from several
  // threads at once; never from one of the pool's own tasks, which would wait
  // for itself.
  common::Result<void> forEach(std::size_t count, const Task& task);

  struct Job;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // jobs with indices still to hand out
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace core
