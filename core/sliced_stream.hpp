// What the sliced (multi-threaded) passes over a large stream share: how
// they reach its bytes, how it is cut, and when cutting is worth it.
//
// A stream is cut into slices, the unit one thread takes at a time, and a
// slice is carried through a buffer of one chunk. Only a task that is
// running holds a chunk, so however large the stream, a pass holds at most
// pool size x chunk bytes of it (8 x 256 KiB = 2 MiB), and a task ends
// within one chunk's time of a stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace core {

// Fills `into` with the stream's bytes from `offset` on: all of them, or an
// error. Called from several threads at once, for ranges in no set order.
using RangeReader =
    std::function<common::Result<void>(std::uint64_t offset, std::span<std::uint8_t> into)>;
// Takes the bytes for `offset` of the output. Called from several threads at
// once, each range once, in no set order.
using RangeWriter =
    std::function<common::Result<void>(std::uint64_t offset, common::ByteView bytes)>;

struct SliceSizes {
  // Large, so that setting up a slice and joining it cost nothing beside
  // its work, yet a few times more slices than threads even at the
  // threshold below, so no thread idles long at the end.
  std::size_t slice = std::size_t{8} << 20;
  // Small enough to stay in a core's cache between the passes over it; the
  // same size as the background writer's, which measured best on ext4.
  std::size_t chunk = std::size_t{256} << 10;
};

// Under this size a stream is done on one thread, where the setting up of
// slices would cost more than it wins.
inline constexpr std::uint64_t kSlicingThreshold = std::uint64_t{32} << 20;

inline bool worthSlicing(std::uint64_t size, std::size_t threads,
                         std::uint64_t threshold = kSlicingThreshold) {
  return threads > 1 && size >= threshold;
}

}  // namespace core
