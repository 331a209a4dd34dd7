// Hands buffers from one thread to another through a fixed pool, so that
// reading, decrypting and writing a large entry go on at the same time with
// bounded memory: a side that gets ahead waits for a free buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "common/bytes.hpp"

namespace core {

class ChunkChannel {
 public:
  ChunkChannel(std::size_t buffers, std::size_t bufferSize);

  // A buffer with room for bufferSize bytes, holding whatever it held when
  // it was recycled (empty the first time); nothing once closed.
  std::optional<common::Bytes> takeFree();
  void send(common::Bytes full);
  // The next buffer sent; nothing once closed and every sent buffer taken.
  std::optional<common::Bytes> receive();
  void recycle(common::Bytes used);
  // Ends the exchange: receive() drains what was sent, takeFree() gives up.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<common::Bytes> full_;
  std::vector<common::Bytes> free_;
  bool closed_ = false;
};

}  // namespace core
