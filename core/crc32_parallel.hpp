// CRC-32 (the ZIP one) of a large stored stream on several threads: each
// slice's CRC on its own, joined in order with zlib's crc32_combine.
#pragma once

#include <cstdint>
#include <stop_token>

#include "common/error.hpp"
#include "core/slice_pool.hpp"
#include "core/sliced_stream.hpp"

namespace core {

struct SlicedCrcOptions {
  SliceSizes sizes;
  // Tested before each chunk; once requested the pass ends with
  // kCancelledText.
  std::stop_token stop;
};

// The CRC-32 of `size` bytes read through `read`, or the first read error.
common::Result<std::uint32_t> crc32InSlices(std::uint64_t size, const RangeReader& read,
                                            SlicePool& pool, const SlicedCrcOptions& options = {});

}  // namespace core
