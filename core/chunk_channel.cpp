/*
 * Circulates buffers between a producer (takeFree, send) and a consumer (receive, recycle). One
 * mutex guards both lists and the closed flag; both sides wait on one condition variable, hence
 * notify_all.
 */
#include "core/chunk_channel.hpp"

namespace core {

ChunkChannel::ChunkChannel(std::size_t buffers, std::size_t bufferSize) {
  free_.resize(buffers);
  for (common::Bytes& buffer : free_) {
    buffer.reserve(bufferSize);
  }
}

std::optional<common::Bytes> ChunkChannel::takeFree() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || closed_; });
  // Closing wins even while buffers are free, so the producer gets no more.
  if (closed_) {
    return std::nullopt;
  }
  common::Bytes buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void ChunkChannel::send(common::Bytes full) {
  std::lock_guard lock(mutex_);
  full_.push_back(std::move(full));
  changed_.notify_all();
}

std::optional<common::Bytes> ChunkChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !full_.empty() || closed_; });
  // Tests the queue, not closed_, so that buffers sent before close() still come out in order.
  if (full_.empty()) {
    return std::nullopt;
  }
  common::Bytes buffer = std::move(full_.front());
  full_.pop_front();
  return buffer;
}

void ChunkChannel::recycle(common::Bytes used) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(used));
  changed_.notify_all();
}

void ChunkChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace core
