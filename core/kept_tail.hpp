// The last bytes of a stream, up to a bound, in memory that is wiped: the
// inner archive's directory lies at its end, so when the plaintext cannot
// all be kept, its tail still shows the first entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "core/wiped_bytes.hpp"

namespace core {

class KeptTail {
 public:
  explicit KeptTail(std::size_t bound) : bound_(bound) {}

  // Keeps the bytes, dropping the oldest once more than the bound is held.
  void append(common::ByteView bytes);
  // Counts bytes of the stream that went elsewhere, before those kept.
  void skip(std::uint64_t count) { total_ += count; }

  // Everything seen, skipped bytes included.
  std::uint64_t total() const { return total_; }
  // Where the kept bytes start in the stream.
  std::uint64_t offset() const { return total_ - ring_.size(); }
  bool holdsAll() const { return offset() == 0; }
  // The kept bytes in order; the view lives until the next append.
  common::ByteView bytes();

 private:
  std::size_t bound_;
  WipedBytes ring_;        // grows to the bound, then wraps
  std::size_t start_ = 0;  // of the oldest byte in ring_, once it wraps
  std::uint64_t total_ = 0;
};

// The same tail of a stream of known size whose writing failed part way,
// gathered in any order: what could not be written is copied in as it
// comes, and the rest is read back from the file it reached.
class GatheredTail {
 public:
  // Makes room for the last `bound` bytes of `size` at once.
  GatheredTail(std::uint64_t size, std::size_t bound);

  // Copies in the part of `bytes`, found at `at` in the stream, that lies
  // in the tail.
  void keep(std::uint64_t at, common::ByteView bytes);
  // Reads every part that was not kept from `fd`; false when that fails.
  bool readRest(int fd);

  // Where the tail starts in the stream.
  std::uint64_t offset() const { return offset_; }
  common::ByteView bytes() const { return bytes_; }

 private:
  std::uint64_t offset_;
  WipedBytes bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> kept_;  // [start, end) in bytes_
};

}  // namespace core
