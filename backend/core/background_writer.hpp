// Feeds a PendingFile from a thread of its own, so that decrypting and
// writing to disk go on at the same time.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "backend/core/chunk_channel.hpp"
#include "backend/core/pending_file.hpp"

namespace backend {

class BackgroundWriter {
 public:
  // Gets, on the writer's thread, what could not be written: the buffer
  // whose write failed and everything after it, in order.
  using Unwritten = std::function<void(common::ByteView bytes)>;

  explicit BackgroundWriter(PendingFile& file, Unwritten unwritten = {});
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // Copies the bytes on their way. After a failed write the rest goes to
  // `unwritten`; finish() reports that failure.
  void write(common::ByteView bytes);
  // Waits until everything has been written; the first write error, if any.
  common::Result<void> finish();
  // Whether a write has failed already, so that a caller producing more
  // can stop now and collect the failure with finish().
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  void run();

  PendingFile& file_;
  Unwritten unwritten_;
  ChunkChannel channel_;
  common::Bytes current_;
  std::optional<common::Error> failure_;  // set by the thread, read after join
  std::atomic<bool> failed_{false};
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace backend
