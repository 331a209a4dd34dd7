// Reads a ZIP entry (inflating and checking it) on a thread of its own,
// a few chunks ahead of the one consuming them, so that reading and
// decrypting overlap with bounded memory. When no thread can be started
// (a process limit), each chunk is read on the consumer's thread as it is
// asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <thread>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/chunk_channel.hpp"
#include "core/zip_reader.hpp"

namespace core {

class ReadAhead {
 public:
  // Starts reading `reader`, which must outlive the object, in chunks of
  // up to chunkSize bytes, at most `chunks` of them ahead. A stop asked
  // for through `stop` ends the reading with kCancelledText.
  ReadAhead(ZipEntryReader& reader, std::stop_token stop, std::size_t chunks,
            std::size_t chunkSize);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading and waits for the thread, on every way out, also
  // when the consumer leaves by an exception.
  ~ReadAhead();

  // The next chunk in order; nothing at the end of the entry, after a read
  // failure, or once stopped.
  std::optional<common::Bytes> receive();
  // Hands a received chunk back for the next read.
  void recycle(common::Bytes chunk);
  // Stops the reading early; chunks already read can still be received.
  void stop();
  // Waits for the thread; the read failure that ended the reading, if any.
  common::Result<void> finish();

 private:
  void run();
  // Fills a free buffer with the next chunk; nothing at the end, or with
  // failure_ set.
  std::optional<common::Bytes> readChunk(common::Bytes buffer);

  ZipEntryReader& reader_;
  std::stop_token stop_;
  std::size_t chunkSize_;
  ChunkChannel channel_;
  std::optional<common::Error> failure_;  // set by the thread, read after join
  bool inPlace_ = false;                  // the consumer's thread reads
  bool ended_ = false;                    // so far, when it does
  std::thread thread_;
};

}  // namespace core
