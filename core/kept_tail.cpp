/*
 * Holds on to the end of a byte stream in two ways: KeptTail is a ring fed in stream order,
 * GatheredTail a fixed window filled by position. The ring grows to its bound, then overwrites
 * from start_, and is put in order only when read. The window notes the range of each piece it is
 * given; readRest() then fills the gaps from the file, so it belongs after the last keep().
 */
#include "core/kept_tail.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core {

void KeptTail::append(common::ByteView bytes) {
  total_ += bytes.size();
  if (bytes.size() > bound_) {
    bytes = bytes.last(bound_);
  }
  // Growing: only as much room as arrives, so a small stream costs little.
  const std::size_t grow = std::min(bytes.size(), bound_ - ring_.size());
  if (grow > 0) {
    // Until the ring is full it has not wrapped: start_ is still 0.
    ring_.append(bytes.data(), grow);
    bytes = bytes.subspan(grow);
  }
  // Full: the rest overwrites the oldest bytes.
  while (!bytes.empty()) {
    const std::size_t run = std::min(bytes.size(), ring_.size() - start_);
    std::memcpy(ring_.data() + start_, bytes.data(), run);
    // With abcd in a ring of 4, appending ef gives efcd and start_ 2, at c, now the oldest.
    start_ = (start_ + run) % ring_.size();
    bytes = bytes.subspan(run);
  }
}

common::ByteView KeptTail::bytes() {
  std::rotate(ring_.data(), ring_.data() + start_, ring_.data() + ring_.size());
  start_ = 0;
  return ring_;
}

// A size of 10 with a bound of 4 gives offset 6; a stream shorter than the bound is held whole,
// from offset 0.
GatheredTail::GatheredTail(std::uint64_t size, std::size_t bound)
    : offset_(size - std::min<std::uint64_t>(size, bound)),
      bytes_(static_cast<std::size_t>(size - offset_)) {}

void GatheredTail::keep(std::uint64_t at, common::ByteView bytes) {
  const std::uint64_t end = at + bytes.size();
  if (end <= offset_) {
    return;
  }
  if (at < offset_) {
    bytes = bytes.subspan(static_cast<std::size_t>(offset_ - at));
    at = offset_;
  }
  const auto start = static_cast<std::size_t>(at - offset_);
  if (start >= bytes_.size()) {
    return;
  }
  const std::size_t length = std::min(bytes.size(), bytes_.size() - start);
  std::memcpy(bytes_.data() + start, bytes.data(), length);
  kept_.emplace_back(start, start + length);
}

bool GatheredTail::readRest(int fd) {
  std::sort(kept_.begin(), kept_.end());
  std::size_t at = 0;
  const auto readUpTo = [&](std::size_t end) {
    while (at < end) {
      const ssize_t got =
          ::pread(fd, bytes_.data() + at, end - at, static_cast<off_t>(offset_ + at));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // A file that ends before the gap is filled fails like a read error.
      if (got <= 0) {
        return false;
      }
      at += static_cast<std::size_t>(got);
    }
    return true;
  };
  for (const auto& [start, end] : kept_) {
    if (!readUpTo(start)) {
      return false;
    }
    // Kept ranges may overlap: after [0, 8) and [2, 5), at stays at 8.
    at = std::max(at, end);
  }
  return readUpTo(bytes_.size());
}

}  // namespace core
