/*
 * Checks that opening AES-GCM data in slices on a thread pool gives the same plaintext and the
 * same errors as a single call. The sealed data is laid out as a 12-byte nonce, the ciphertext and
 * a 16-byte tag. Most tests go through openInSlices, which serves that data from memory through a
 * reader and a writer callback and returns an Opened record of the bytes, write ranges, call
 * counts and error text. Tests that need a failing reader, a made-up size or a progress callback
 * call core::openSealedInSlices themselves. Callbacks can run on several pool threads at once, so
 * those that change shared state lock a mutex or expect not to be called.
 */
#include "core/gcm_parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/aes_gcm.hpp"
#include "tests/core/hex_bytes.hpp"
#include "tests/support/keys.hpp"

namespace {

using common::Bytes;
using common::ByteView;
using core::SlicePool;
using core::SliceSizes;
using testsupport::hexBytes;

// Expected alike for a flipped bit, for missing additional data and for sealed data that holds a
// nonce but has no room for a tag.
constexpr const char* kAuthFailed = "message authentication failed";

// The pool is built on first use and then shared by the tests in this process, so a test must not
// leave work behind in it.
SlicePool& fourThreads() {
  static SlicePool pool(4);
  return pool;
}

// What a run handed to its writer, and how it read.
struct Opened {
  std::string error;  // empty on success
  Bytes plain;
  std::vector<std::pair<std::uint64_t, std::size_t>> written;  // offset and size of each write
  // Counts calls to the reader, refused ones included; writes below counts accepted writes alone.
  std::size_t reads = 0;
  std::size_t writes = 0;

  // The writes, put in order, tile the plaintext: no gap, no overlap.
  bool eachByteWrittenOnce() const {
    // Works on a sorted copy, since threads append their writes in whatever order they finish.
    // Writes (64, 36) and (0, 64) sort to (0, 64), (64, 36); end goes 0, 64, 100 and must equal
    // the plaintext size of 100. An empty write fails the check, while no writes at all pass for
    // an empty plaintext.
    auto ranges = written;
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t end = 0;
    for (const auto& [offset, size] : ranges) {
      if (offset != end || size == 0) {
        return false;
      }
      end += size;
    }
    return end == plain.size();
  }
};

struct Harness {
  // Not owned: a pool put here must outlive the run.
  SlicePool* pool = &fourThreads();
  // A default token has no stop source behind it, so a run that leaves it alone can't be
  // cancelled.
  std::stop_token stop;
  // Called by the writer after each chunk it took, outside its lock.
  std::function<void(std::size_t writes)> afterWrite;
};

// The sealed data from memory, through the same reader and writer shapes a
// file would give; both refuse ranges outside their buffer.
Opened openInSlices(ByteView sealed, ByteView key, SliceSizes sizes = {}, const Harness& run = {}) {
  Opened out;
  // Nonce and tag take 12 + 16 = 28 bytes. Shorter input counts as zero plaintext, since the
  // unsigned subtraction would otherwise wrap to a huge size.
  const std::size_t plainSize = sealed.size() >= 28 ? sealed.size() - 28 : 0;
  // Sized before the opening starts, so that chunks can be copied to their own offsets in any
  // order.
  out.plain.resize(plainSize);
  std::mutex mutex;
  const core::RangeReader read = [&](std::uint64_t offset,
                                     std::span<std::uint8_t> into) -> common::Result<void> {
    std::lock_guard lock(mutex);
    ++out.reads;
    // The offset is compared first, which keeps the subtraction from wrapping. With 228 sealed
    // bytes, a 16-byte read at 220 is refused because only 8 bytes remain.
    if (offset > sealed.size() || into.size() > sealed.size() - offset) {
      return common::fail("read past the end");
    }
    std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  };
  const core::RangeWriter write = [&](std::uint64_t offset,
                                      ByteView bytes) -> common::Result<void> {
    // This call's own number, saved while the lock is held. Once the lock is released another
    // thread may raise out.writes, so the hook must not be given that field.
    std::size_t writes = 0;
    {
      std::lock_guard lock(mutex);
      if (offset > plainSize || bytes.size() > plainSize - offset) {
        return common::fail("write past the end");
      }
      const auto at = static_cast<std::ptrdiff_t>(offset);
      std::copy(bytes.begin(), bytes.end(), out.plain.begin() + at);
      out.written.emplace_back(offset, bytes.size());
      writes = ++out.writes;
    }
    if (run.afterWrite) {
      run.afterWrite(writes);
    }
    return {};
  };
  core::SlicedOpenOptions options;
  options.sizes = sizes;
  options.stop = run.stop;
  // Both callbacks refer to locals of this function, so the opening has to be finished with them
  // on all threads by the time it returns.
  auto opened = core::openSealedInSlices(key, sealed.size(), read, write, *run.pool, options);
  // On failure out.plain keeps whatever chunks were already written, with zeros elsewhere, so its
  // content means nothing unless error is empty.
  if (!opened) {
    out.error = opened.error().message();
  }
  return out;
}

Bytes concat(ByteView a, ByteView b, ByteView c) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Test cases of McGrew and Viega's GCM paper (as NIST published them), the ones with a
// 96-bit IV and no additional data, for AES-128, -192 and -256.
struct Vector {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
  const char* tag;
};

// 64 bytes, exactly four AES blocks of 16.
constexpr const char* kFourBlocks =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

const Vector kVectors[] = {
    {"Case1", "00000000000000000000000000000000", "000000000000000000000000", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"Case2", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"Case3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kFourBlocks,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"Case7", "000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "cd33b28ac773f74ba00ed1f312572435"},
    {"Case8", "000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {"Case9", "feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888",
     kFourBlocks,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"Case13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"Case14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"Case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", kFourBlocks,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

// Every way to cut a vector of up to four blocks: a slice per block, two
// slices of two, one slice, and chunks that split blocks.
const SliceSizes kVectorCuts[] = {{16, 16}, {16, 1},  {32, 32}, {32, 5}, {48, 48},
                                  {48, 17}, {64, 64}, {64, 3},  {}};

class GcmVectorTest : public testing::TestWithParam<Vector> {};

TEST_P(GcmVectorTest, OpensToThePlaintextAtEveryCut) {
  const Vector& v = GetParam();
  const Bytes key = hexBytes(v.key);
  // The published nonce, ciphertext and tag are joined in the order the opener expects them.
  const Bytes sealed = concat(hexBytes(v.iv), hexBytes(v.cipher), hexBytes(v.tag));
  for (const SliceSizes& sizes : kVectorCuts) {
    SCOPED_TRACE("slice " + std::to_string(sizes.slice) + ", chunk " + std::to_string(sizes.chunk));
    const Opened opened = openInSlices(sealed, key, sizes);
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.plain, hexBytes(v.plain));
    // For the vectors with an empty plaintext this holds only if the writer was not called at all.
    EXPECT_TRUE(opened.eachByteWrittenOnce());
  }
}

INSTANTIATE_TEST_SUITE_P(PublishedCases, GcmVectorTest, testing::ValuesIn(kVectors),
                         [](const auto& test) { return std::string(test.param.name); });

// Test case 4 is case 3 with additional data: without it, the tag is wrong.
TEST(GcmParallel, DataSealedWithAdditionalDataDoesNotOpen) {
  const Bytes key = hexBytes("feffe9928665731c6d6a8f9467308308");
  // Key, nonce and ciphertext all belong together here, so the failure comes from the tag alone.
  // The ciphertext is 60 bytes, which leaves a last block of 12.
  const Bytes sealed =
      concat(hexBytes("cafebabefacedbaddecaf888"),
             hexBytes("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                      "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091"),
             hexBytes("5bc94fbc3221a5db94fae95ae7121a47"));
  for (const SliceSizes& sizes : kVectorCuts) {
    SCOPED_TRACE("slice " + std::to_string(sizes.slice));
    EXPECT_EQ(openInSlices(sealed, key, sizes).error, kAuthFailed);
  }
}

// Plaintext lengths around every cut: 0, 1, 15, 16 and 17 bytes on each side
// of each slice boundary, under every key size, against OpenSSL's
// single-call result.
struct CutCase {
  const char* name;
  SliceSizes sizes;
  int slicesCut;  // lengths around 1 x slice, 2 x slice, ...
};

const CutCase kCutCases[] = {
    {"SmallSlicesWholeChunks", {64, 64}, 4},      {"SmallSlicesSplitChunks", {64, 7}, 4},
    {"SmallSlicesChunkOverSlice", {64, 1000}, 4}, {"BlockSlices", {16, 16}, 3},
    {"MidSlices", {64 << 10, 4 << 10}, 2},        {"DefaultSizes", {}, 1},
};

// Signed arithmetic lets lengths below zero be seen and dropped: slice 16 with delta -17 gives -1.
// For slice 64 the first cut adds 47, 48, 49, 63, 64, 65, 79, 80 and 81.
std::vector<std::size_t> lengthsAroundCuts(std::size_t slice, int cuts) {
  std::vector<std::size_t> lengths = {0, 1, 15, 16, 17};
  for (int k = 1; k <= cuts; ++k) {
    for (int delta : {-17, -16, -15, -1, 0, 1, 15, 16, 17}) {
      const auto length = static_cast<long long>(slice) * k + delta;
      if (length >= 0) {
        lengths.push_back(static_cast<std::size_t>(length));
      }
    }
  }
  // Small slices produce the same length more than once, such as 16 - 16 = 0, and std::unique
  // removes only neighbouring duplicates, so the sort has to come first.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

class GcmCutTest : public testing::TestWithParam<std::tuple<CutCase, std::size_t>> {};

TEST_P(GcmCutTest, GivesTheSingleCallResult) {
  const auto& [cut, keySize] = GetParam();
  const Bytes key = testsupport::randomBytes(keySize);
  for (std::size_t length : lengthsAroundCuts(cut.sizes.slice, cut.slicesCut)) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes plain = testsupport::randomBytes(length);
    const Bytes sealed = testsupport::sealAesGcm(key, plain);
    const common::Result<Bytes> single = core::decryptAES(sealed, key);
    // Must stop the test on failure, because *single is read below.
    ASSERT_TRUE(single) << single.error().message();
    const Opened opened = openInSlices(sealed, key, cut.sizes);
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.plain, *single);
    // Comparing with the original as well catches a wrong result that both ways of opening would
    // share.
    EXPECT_EQ(opened.plain, plain);
    EXPECT_TRUE(opened.eachByteWrittenOnce());
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, GcmCutTest,
                         testing::Combine(testing::ValuesIn(kCutCases),
                                          testing::Values(16, 24, 32)),
                         [](const auto& test) {
                           // Key bytes times 8 gives names such as BlockSlicesAes192 for a 24-byte
                           // key.
                           return std::string(std::get<0>(test.param).name) + "Aes" +
                                  std::to_string(std::get<1>(test.param) * 8);
                         });

// One flipped bit, wherever it is, fails the whole opening, as in the
// single-call path. 200 bytes of plaintext in slices of 64: a bit at a
// slice's edge lands in the hash of that slice alone.
struct Flip {
  const char* name;
  std::size_t byte;  // in the sealed data: nonce 0-11, ciphertext 12-211, tag 212-227
  // Counted from the least significant bit, 0 to 7.
  int bit;
};

// 200 bytes in slices of 64 make slices of 64, 64, 64 and 8. Sealed byte 12 + 63 = 75 ends the
// first slice and 76 starts the second; plaintext offset 150 lies 22 bytes into the third, and 199
// ends the short last one.
const Flip kFlips[] = {
    {"NonceFirstBit", 0, 0},
    {"NonceLastBit", 11, 7},
    {"CiphertextFirstByte", 12, 0},
    {"CiphertextEndOfFirstSlice", 12 + 63, 7},
    {"CiphertextStartOfSecondSlice", 12 + 64, 0},
    {"CiphertextMidSlice", 12 + 150, 3},
    {"CiphertextLastByte", 12 + 199, 7},
    {"TagFirstBit", 212, 0},
    {"TagLastBit", 227, 7},
};

class GcmFlipTest : public testing::TestWithParam<Flip> {};

TEST_P(GcmFlipTest, FailsAuthentication) {
  const Flip& flip = GetParam();
  const Bytes key = testsupport::randomBytes(32);
  Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(200));
  // The byte offsets in kFlips rely on 12 + 200 + 16 = 228. With another size they would hit the
  // wrong part or fall outside the buffer.
  ASSERT_EQ(sealed.size(), 228u);
  sealed[flip.byte] ^= static_cast<std::uint8_t>(1u << flip.bit);
  for (const SliceSizes& sizes : {SliceSizes{64, 64}, SliceSizes{64, 5}, SliceSizes{}}) {
    SCOPED_TRACE("slice " + std::to_string(sizes.slice));
    EXPECT_EQ(openInSlices(sealed, key, sizes).error, kAuthFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, GcmFlipTest, testing::ValuesIn(kFlips),
                         [](const auto& test) { return std::string(test.param.name); });

// Failures found from the sizes alone, in the single-call path's order; none
// reads any of the data.
struct SizeFailure {
  const char* name;
  std::size_t keySize;
  // Only a claimed size: no buffer of this length exists, which makes the case near 2^36 bytes
  // possible.
  std::uint64_t sealedSize;
  const char* expected;
};

// The first row breaks two rules at once, a 20-byte key and no data, and expects the key error, so
// the key size is checked first. Eleven bytes can't hold a nonce and are too short; 12 can, so
// from there on the missing tag counts as failed authentication. 27 is one byte below the smallest
// valid size, 28.
const SizeFailure kSizeFailures[] = {
    {"KeySizeBeforeShortData", 20, 0, "invalid aes key size 20"},
    {"EmptyKey", 0, 100, "invalid aes key size 0"},
    {"Empty", 32, 0, "cipher data too short"},
    {"ElevenBytes", 16, 11, "cipher data too short"},
    {"NonceOnly", 16, 12, kAuthFailed},
    {"NoRoomForTheTag", 24, 27, kAuthFailed},
    // One byte more than a GCM message may hold.
    {"LongerThanGcmAllows", 32, 12 + (std::uint64_t{1} << 36) - 32 + 1 + 16,
     "aes-gcm decryption failed"},
};

class GcmSizeFailureTest : public testing::TestWithParam<SizeFailure> {};

TEST_P(GcmSizeFailureTest, FailsBeforeReading) {
  const SizeFailure& c = GetParam();
  const Bytes key = testsupport::randomBytes(c.keySize);
  std::size_t reads = 0;
  // Succeeds with zeros instead of failing, so a size check that came too late would show up in
  // the read count.
  const core::RangeReader read = [&reads](std::uint64_t, std::span<std::uint8_t> into) {
    ++reads;
    std::fill(into.begin(), into.end(), 0);
    return common::Result<void>{};
  };
  const core::RangeWriter write = [](std::uint64_t, ByteView) { return common::Result<void>{}; };
  auto opened = core::openSealedInSlices(key, c.sealedSize, read, write, fourThreads());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), c.expected);
  EXPECT_EQ(reads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GcmSizeFailureTest, testing::ValuesIn(kSizeFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// Sealing nothing gives 28 bytes, nonce and tag. Success with an empty plaintext must not call the
// writer, not even with an empty chunk.
TEST(GcmParallel, TheSmallestSealedDataOpensToNothing) {
  const Bytes key = testsupport::randomBytes(16);
  const Opened opened = openInSlices(testsupport::sealAesGcm(key, {}), key);
  EXPECT_EQ(opened.error, "");
  EXPECT_EQ(opened.writes, 0u);
}

// A failing read or write ends the opening with its own error, whichever
// slice it happens in.
struct IoFailure {
  const char* name;
  bool inRead;
  // A range of the sealed data (read) or of the plaintext (write) that fails.
  std::uint64_t from;
  std::uint64_t to;
  const char* error;

  // Both ranges are half-open and hit when they overlap. For the failing range 52 to 53, a 32-byte
  // read at 44 covers 44 to 75 and hits, while a 20-byte read at 32 ends at 52 and misses.
  bool hits(std::uint64_t offset, std::size_t size) const {
    return offset < to && offset + size > from;
  }
};

// 1000 bytes of plaintext in slices of 128, chunks of 32.
const IoFailure kIoFailures[] = {
    {"ReadOfTheNonce", true, 0, 1, "disk gone"},
    {"ReadOfTheTag", true, 12 + 1000, 12 + 1001, "disk gone"},
    {"ReadInTheFirstSlice", true, 12 + 40, 12 + 41, "disk gone"},
    {"ReadInTheLastSlice", true, 12 + 900, 12 + 901, "disk gone"},
    {"WriteOfTheFirstChunk", false, 0, 1, "disk full"},
    {"WriteInTheLastSlice", false, 999, 1000, "disk full"},
};

class GcmIoFailureTest : public testing::TestWithParam<IoFailure> {};

TEST_P(GcmIoFailureTest, EndsWithThatError) {
  const IoFailure& c = GetParam();
  const Bytes key = testsupport::randomBytes(32);
  const Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(1000));
  // Needs no lock, as it only reads data that stays unchanged during the run.
  const core::RangeReader read = [&](std::uint64_t offset,
                                     std::span<std::uint8_t> into) -> common::Result<void> {
    if (c.inRead && c.hits(offset, into.size())) {
      return common::fail(c.error);
    }
    std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  };
  const core::RangeWriter write = [&](std::uint64_t offset,
                                      ByteView bytes) -> common::Result<void> {
    if (!c.inRead && c.hits(offset, bytes.size())) {
      return common::fail(c.error);
    }
    return {};
  };
  core::SlicedOpenOptions options;
  // 1000 bytes make seven slices of 128 and a last one of 104 that starts at 896, so plaintext
  // offsets 900 and 999 both fall in the last slice.
  options.sizes = {128, 32};
  auto opened = core::openSealedInSlices(key, sealed.size(), read, write, fourThreads(), options);
  ASSERT_FALSE(opened);
  // The callback's own message must come through unchanged, not be turned into an authentication
  // failure.
  EXPECT_EQ(opened.error().message(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Io, GcmIoFailureTest, testing::ValuesIn(kIoFailures),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(GcmParallel, AStopRequestedBeforeReadsNothing) {
  const Bytes key = testsupport::randomBytes(32);
  const Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(1000));
  std::stop_source stop;
  stop.request_stop();
  Harness run;
  run.stop = stop.get_token();
  const Opened opened = openInSlices(sealed, key, {64, 16}, run);
  EXPECT_EQ(opened.error, "decryption cancelled");
  EXPECT_EQ(opened.writes, 0u);
  // Zero reads means that not even the nonce or the tag was fetched.
  EXPECT_EQ(opened.reads, 0u);
}

// On one thread the stop is seen before the very next chunk, wherever in a
// slice it falls.
TEST(GcmParallel, AStopEndsTheOpeningBeforeTheNextChunk) {
  // With more threads, chunks already under way could still be written after the stop, and the
  // exact write count below would not hold.
  SlicePool oneThread(1);
  const Bytes key = testsupport::randomBytes(32);
  const Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(1000));
  // A slice of 256 holds four chunks of 64, so stops after 1 and 2 writes fall inside the first
  // slice and a stop after 5 falls past it. All 1000 bytes would take 16 writes.
  for (std::size_t stopAfter : {1u, 2u, 5u}) {
    SCOPED_TRACE("stop after write " + std::to_string(stopAfter));
    // A requested stop can't be withdrawn, so each round needs a new source.
    std::stop_source stop;
    Harness run;
    run.pool = &oneThread;
    run.stop = stop.get_token();
    // Runs inside the writer call, so the stop is already requested when the opener gets control
    // back from that chunk.
    run.afterWrite = [&](std::size_t writes) {
      if (writes == stopAfter) {
        stop.request_stop();
      }
    };
    const Opened opened = openInSlices(sealed, key, {256, 64}, run);
    EXPECT_EQ(opened.error, "decryption cancelled");
    EXPECT_EQ(opened.writes, stopAfter);
  }
}

TEST(GcmParallel, ProgressCountsUpToTheCiphertextSize) {
  const Bytes key = testsupport::randomBytes(16);
  const Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(5000));
  std::vector<std::uint64_t> reported;
  std::mutex mutex;
  core::SlicedOpenOptions options;
  options.sizes = {512, 100};
  options.progress = [&](std::uint64_t done) {
    // Guards the vector against reports from several threads. It also fixes the recorded order, so
    // the sorted check below holds only if totals are reported in rising order.
    std::lock_guard lock(mutex);
    reported.push_back(done);
  };
  const core::RangeReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return common::Result<void>{};
  };
  const core::RangeWriter write = [](std::uint64_t, ByteView) { return common::Result<void>{}; };
  ASSERT_TRUE(core::openSealedInSlices(key, sealed.size(), read, write, fourThreads(), options));
  // Needed before back(), which is undefined on an empty vector.
  ASSERT_FALSE(reported.empty());
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // The total counts ciphertext alone: the 28 bytes of nonce and tag are left out.
  EXPECT_EQ(reported.back(), 5000u);
  // 10 slices of 512 bytes, each in 6 chunks (the last, 392 bytes, in 4).
  EXPECT_EQ(reported.size(), 58u);
}

}  // namespace
