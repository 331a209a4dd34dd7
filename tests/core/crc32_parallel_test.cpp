/*
 * Checks that a CRC-32 computed slice by slice on a thread pool equals the CRC of one pass over
 * the same bytes. Input reaches the code under test through a reader callback over a buffer in
 * memory, so a test can pick slice and chunk sizes, make a read fail, or ask for a stop from
 * inside a read. Expected values come from the published check value or from zlib.
 */
#include "core/crc32_parallel.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/keys.hpp"

namespace {

using common::ByteView;
using core::SlicePool;
using core::SliceSizes;

// Built at first use and kept until the process ends, so the parameterised cases don't start new
// threads for every length they try.
SlicePool& fourThreads() {
  static SlicePool pool(4);
  return pool;
}

// The reader holds a view, not the bytes, so the buffer behind `bytes` must outlive it.
core::RangeReader readerOver(ByteView bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> common::Result<void> {
    // Subtracting only once offset is known to be within the size keeps the unsigned arithmetic
    // from wrapping. With 9 bytes, offset 8 and a 2-byte read, 2 > 9 - 8 fails the read.
    if (offset > bytes.size() || into.size() > bytes.size() - offset) {
      return common::fail("read past the end");
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  };
}

common::Result<std::uint32_t> crcInSlices(ByteView bytes, SliceSizes sizes) {
  core::SlicedCrcOptions options;
  options.sizes = sizes;
  return core::crc32InSlices(bytes.size(), readerOver(bytes), fourThreads(), options);
}

// The check value of CRC-32/ISO-HDLC, whatever the cut.
TEST(Crc32Parallel, CheckValueAtEveryCut) {
  const ByteView check = testsupport::asBytes("123456789");
  // Over nine bytes, slice 1 gives nine slices, 4 gives 4 + 4 + 1, 9 fits exactly and 10 is larger
  // than the input. Chunk 100 exceeds every slice.
  for (std::size_t slice = 1; slice <= 10; ++slice) {
    for (std::size_t chunk : {1u, 2u, 4u, 100u}) {
      SCOPED_TRACE("slice " + std::to_string(slice) + ", chunk " + std::to_string(chunk));
      const auto crc = crcInSlices(check, {slice, chunk});
      ASSERT_TRUE(crc) << crc.error().message();
      EXPECT_EQ(*crc, 0xcbf43926u);
    }
  }
}

TEST(Crc32Parallel, NothingHasCrcZero) {
  const auto crc = crcInSlices({}, {});
  ASSERT_TRUE(crc) << crc.error().message();
  EXPECT_EQ(*crc, 0u);
}

// Lengths 0, 1, 15, 16 and 17 bytes either side of each slice boundary,
// against zlib's one-pass CRC-32.
struct CutCase {
  const char* name;
  SliceSizes sizes;
  // How many slice boundaries, counted from the start, get lengths placed around them.
  int slicesCut;
};

const CutCase kCutCases[] = {
    {"SmallSlicesWholeChunks", {64, 64}, 4},
    {"SmallSlicesSplitChunks", {64, 7}, 4},
    {"OddSlices", {33, 10}, 4},
    {"MidSlices", {64 << 10, 4 << 10}, 2},
    {"DefaultSizes", {}, 2},
};

class Crc32CutTest : public testing::TestWithParam<CutCase> {};

TEST_P(Crc32CutTest, JoinsToTheOnePassCrc) {
  const CutCase& c = GetParam();
  // Made once at the longest length needed, the last boundary plus 17: 64 * 4 + 17 = 273 bytes for
  // the first row.
  const common::Bytes bytes =
      testsupport::randomBytes(c.sizes.slice * static_cast<std::size_t>(c.slicesCut) + 17);
  std::vector<std::size_t> lengths = {0, 1, 15, 16, 17};
  for (int k = 1; k <= c.slicesCut; ++k) {
    for (int delta : {-17, -16, -15, -1, 0, 1, 15, 16, 17}) {
      // Signed, because delta can be negative and would wrap in std::size_t.
      const auto length = static_cast<long long>(c.sizes.slice) * k + delta;
      if (length >= 0) {
        lengths.push_back(static_cast<std::size_t>(length));
      }
    }
  }
  for (std::size_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    const ByteView part = ByteView(bytes).first(length);
    const auto crc = crcInSlices(part, c.sizes);
    ASSERT_TRUE(crc) << crc.error().message();
    EXPECT_EQ(*crc, crc32_z(0, part.data(), part.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Crc32CutTest, testing::ValuesIn(kCutCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Crc32Parallel, AFailingReadIsTheResult) {
  const common::Bytes bytes = testsupport::randomBytes(1000);
  // Reads that end within the first 700 bytes succeed, so good slices and failing ones occur in
  // the same pass. The reader's own message must come back, not a CRC of the part that was read.
  const core::RangeReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset + into.size() > 700) {
      return common::Result<void>(common::fail("disk gone"));
    }
    return readerOver(bytes)(offset, into);
  };
  core::SlicedCrcOptions options;
  options.sizes = {100, 30};
  const auto crc = core::crc32InSlices(bytes.size(), read, fourThreads(), options);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().message(), "disk gone");
}

TEST(Crc32Parallel, AStopEndsThePass) {
  const common::Bytes bytes = testsupport::randomBytes(1000);
  std::stop_source stop;
  std::size_t reads = 0;
  const core::RangeReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    ++reads;
    stop.request_stop();
    return readerOver(bytes)(offset, into);
  };
  // With more workers, another read could already be under way when the stop is asked for, and the
  // count of one would not hold.
  SlicePool oneThread(1);
  core::SlicedCrcOptions options;
  options.sizes = {100, 30};
  options.stop = stop.get_token();
  const auto crc = core::crc32InSlices(bytes.size(), read, oneThread, options);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().message(), "decryption cancelled");
  EXPECT_EQ(reads, 1u);
}

}  // namespace
