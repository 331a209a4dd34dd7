/*
 * Splits the stream into slices, has the pool checksum them as separate tasks, then folds the
 * results on the calling thread. Each task writes only its own element of the shared vector, so no
 * lock is needed.
 */
#include "core/crc32_parallel.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/error_texts.hpp"

namespace core {

common::Result<std::uint32_t> crc32InSlices(std::uint64_t size, const RangeReader& read,
                                            SlicePool& pool, const SlicedCrcOptions& options) {
  // At least 1 each: a zero slice would divide by zero below, a zero chunk would never advance the
  // read loop.
  const std::size_t sliceSize = std::max<std::size_t>(1, options.sizes.slice);
  const std::size_t chunkSize = std::max<std::size_t>(1, options.sizes.chunk);
  // Rounds up: 10 bytes in slices of 4 give (10 + 3) / 4 = 3, the last 2 bytes long.
  const auto sliceCount = static_cast<std::size_t>((size + sliceSize - 1) / sliceSize);
  const auto sliceLength = [&](std::size_t index) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(sliceSize, size - index * std::uint64_t{sliceSize}));
  };

  std::vector<std::uint32_t> crcs(sliceCount);
  const SlicePool::Task task = [&](std::size_t index,
                                   std::stop_token abandoned) -> common::Result<void> {
    const std::uint64_t start = index * std::uint64_t{sliceSize};
    const std::size_t length = sliceLength(index);
    common::Bytes buffer(std::min(chunkSize, length));
    std::uint32_t crc = 0;
    for (std::size_t pos = 0; pos < length;) {
      if (options.stop.stop_requested() || abandoned.stop_requested()) {
        return common::fail(std::string(kCancelledText));
      }
      const std::span<std::uint8_t> chunk(buffer.data(), std::min(buffer.size(), length - pos));
      if (auto got = read(start + pos, chunk); !got) {
        return got;
      }
      // libdeflate's CRC-32 uses the carry-less multiply where the CPU has it.
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, chunk.data(), chunk.size()));
      pos += chunk.size();
    }
    crcs[index] = crc;
    return {};
  };
  if (auto done = pool.forEach(sliceCount, task); !done) {
    return common::fail(std::move(done.error()));
  }

  // The CRC of no bytes, 0, which is also the result for an empty stream.
  uLong crc = crc32_z(0, nullptr, 0);
  for (std::size_t i = 0; i < sliceCount; ++i) {
    // Needs the length of the piece being appended, so a short last slice passes its own.
    crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(sliceLength(i)));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace core
