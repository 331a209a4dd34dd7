// Feeds a PendingFile from a thread of its own, so that decrypting and
// writing to disk go on at the same time. When no thread can be started
// (a process limit), the writing is done on the caller's thread instead.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "core/chunk_channel.hpp"
#include "core/pending_file.hpp"

namespace core {

class BackgroundWriter {
 public:
  // Gets, on the writer's thread, what could not be written: the buffer
  // whose write failed and everything after it, in order. It must not
  // throw, and what it uses must outlive the writer: it is called until the
  // writer is gone.
  using Unwritten = std::function<void(common::ByteView bytes)>;

  explicit BackgroundWriter(PendingFile& file, Unwritten unwritten = {});
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  // Without finish(), what was not yet written is dropped unseen: the
  // writing was given up.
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
  // Writes one buffer, or hands it to `unwritten` once a write has failed.
  // Never throws: running out of memory is a failure like any other.
  void take(common::ByteView bytes) noexcept;

  PendingFile& file_;
  Unwritten unwritten_;
  ChunkChannel channel_;
  common::Bytes current_;
  std::optional<common::Error> failure_;  // set by the thread, read after join
  std::atomic<bool> abandoned_ = false;
  std::atomic<bool> failed_ = false;
  bool inPlace_ = false;  // the caller's thread writes
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace core
