// Feeds a PendingFile from a thread of its own, so that decrypting and
// writing to disk go on at the same time. Memory stays bounded: a few
// buffers are in flight, and a producer that gets ahead waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backend/decryptor/pending_file.hpp"

namespace backend {

class BackgroundWriter {
 public:
  explicit BackgroundWriter(PendingFile& file);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // Copies the bytes into the current buffer. After a failed write the rest
  // is dropped; finish() reports that failure.
  void write(common::ByteView bytes);
  // Waits until everything has been written; the first write error, if any.
  common::Result<void> finish();

 private:
  void run();
  void handOver();

  PendingFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<common::Bytes> full_;  // waiting for the writer thread
  std::vector<common::Bytes> free_;
  common::Bytes current_;
  std::optional<common::Error> failure_;
  bool closing_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace backend
