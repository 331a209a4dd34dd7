/*
 * Passes filled buffers from the producer to a writer thread through full_ and takes them back for
 * reuse through free_. mutex_ guards both queues and changed_ signals a change in either, while
 * current_ is filled by the producer without the lock. Calls to write belong before finish, which
 * ends the thread.
 */
#include "backend/decryptor/background_writer.hpp"

#include <algorithm>

namespace backend {
namespace {

constexpr std::size_t kBufferSize = std::size_t{4} << 20;
constexpr std::size_t kBuffers = 4;

}  // namespace

BackgroundWriter::BackgroundWriter(PendingFile& file) : file_(file) {
  for (std::size_t i = 0; i < kBuffers; ++i) {
    free_.emplace_back().reserve(kBufferSize);
  }
  current_ = std::move(free_.back());
  free_.pop_back();
  thread_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
  finish();
}

void BackgroundWriter::write(common::ByteView bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kBufferSize - current_.size());
    current_.insert(current_.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    // 10 MiB written into an empty buffer hand over two full ones and leave 2 MiB in current_.
    if (current_.size() == kBufferSize) {
      handOver();
    }
  }
}

void BackgroundWriter::handOver() {
  std::unique_lock lock(mutex_);
  full_.push_back(std::move(current_));
  changed_.notify_all();
  // With all four buffers queued or being written, the producer waits here.
  changed_.wait(lock, [this] { return !free_.empty(); });
  current_ = std::move(free_.back());
  free_.pop_back();
  current_.clear();
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || closing_; });
    if (full_.empty()) {
      return;  // closing, and everything handed over is written
    }
    common::Bytes buffer = std::move(full_.front());
    full_.pop_front();
    // After a failure, buffers are still taken and given back unwritten; otherwise a producer
    // waiting in handOver would never wake.
    const bool write = !failure_;
    lock.unlock();
    common::Result<void> written = write ? file_.write(buffer) : common::Result<void>{};
    lock.lock();
    if (!written && !failure_) {
      failure_ = written.error();
    }
    free_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

common::Result<void> BackgroundWriter::finish() {
  if (!finished_) {
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      if (!current_.empty()) {
        full_.push_back(std::move(current_));
      }
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The thread has been joined, so failure_ is read without the lock, and a repeated call gives
  // the same result.
  if (failure_) {
    return common::fail(*failure_);
  }
  return {};
}

}  // namespace backend
