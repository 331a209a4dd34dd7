#include "backend/core/kept_tail.hpp"

#include <algorithm>
#include <cstring>

namespace backend {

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
    start_ = (start_ + run) % ring_.size();
    bytes = bytes.subspan(run);
  }
}

common::ByteView KeptTail::bytes() {
  std::rotate(ring_.data(), ring_.data() + start_, ring_.data() + ring_.size());
  start_ = 0;
  return ring_;
}

}  // namespace backend
