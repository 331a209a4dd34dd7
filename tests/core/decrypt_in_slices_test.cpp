// The whole operation on packages whose sealed data is large enough to be
// opened on the slice pool. The slice sizes and the threshold are made
// small, so that packages of a few hundred KiB take that path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "core/decrypt.hpp"
#include "core/slice_pool.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/no_unnamed_files.hpp"
#include "tests/support/package.hpp"

namespace {

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::ZipWriterEntry;

constexpr std::size_t kSlice = 64 * 1024;
constexpr std::size_t kChunk = 16 * 1024;

common::Bytes bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string asText(common::ByteView bytes) {
  return {bytes.begin(), bytes.end()};
}

// Bytes that differ from slice to slice and chunk to chunk, so a slice
// written at another's offset shows.
common::Bytes pattern(std::size_t size) {
  common::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  return bytes;
}

// An inner archive of exactly `size` bytes: one stored entry, padded.
common::Bytes innerOfSize(std::size_t size) {
  const std::size_t overhead =
      testsupport::writeZip({{.name = "Big/data.bin", .data = {}, .method = 0}}).size();
  return testsupport::writeZip(
      {{.name = "Big/data.bin", .data = pattern(size - overhead), .method = 0}});
}

using testsupport::TemporaryFolderIs;

class SlicedDecryptTest : public testing::Test {
 public:
  EVP_PKEY* rsa = testsupport::rsaKey(2048);
  TempDir dir;
  std::string out = dir.path() + "/out";
  std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
  std::vector<std::string> lines;

  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

  // Options for `pool`, cut small; the listing goes to `lines`.
  core::DecryptOptions options(core::SlicePool& pool) {
    core::DecryptOptions o;
    o.writeLine = [this](std::string_view line) { lines.emplace_back(line); };
    o.pool = &pool;
    o.slices = {.slice = kSlice, .chunk = kChunk};
    o.slicingThreshold = 4 * kSlice;
    return o;
  }

  std::string writePackage(const std::vector<ZipWriterEntry>& entries) {
    return dir.write("p.zip", testsupport::writeZip(entries));
  }

  // Only what the test put there: no temporary file left behind.
  void expectNothingLeft() {
    EXPECT_TRUE(folderEntries(out).empty());
    EXPECT_EQ(folderEntries(dir.path()), (std::set<std::string>{"key.pem", "out", "p.zip"}));
  }
};

// Sizes of the ciphertext around the cuts: at a slice's end, a block's, a
// chunk's; the stored entries take the sliced path, the deflated ones the
// one-thread path, and both give the same file.
TEST_F(SlicedDecryptTest, WritesTheInnerArchiveAtEveryCut) {
  core::SlicePool pool(4);
  const std::size_t sizes[] = {
      6 * kSlice,      6 * kSlice + 1, 6 * kSlice + 15,        6 * kSlice + 16,
      6 * kSlice + 17, 7 * kSlice - 1, 5 * kSlice + kChunk + 3};
  for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", size " << size);
      lines.clear();
      const common::Bytes inner = innerOfSize(size);
      ASSERT_EQ(inner.size(), size);
      const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner, method));
      std::uint64_t lastReport = 0;
      auto o = options(pool);
      o.progress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, size + 28);
        lastReport = done;
      };

      auto written = core::decryptHybridZip(package, key, out, o);
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(*written, out + "/Big.zip");
      EXPECT_EQ(readFile(out + "/Big.zip"), asText(inner));
      EXPECT_EQ(lastReport, size + 28);
      EXPECT_EQ(lines, (std::vector<std::string>{"f.Name: encrypted_key.bin\n",
                                                 "f.Name: encrypted_data.bin\n"}));
      std::remove(written->c_str());
    }
  }
}

// Each row fails in the sliced path, with the text and the listing of the
// one-thread path, and leaves nothing behind.
TEST_F(SlicedDecryptTest, FailuresLeaveNothing) {
  core::SlicePool pool(4);
  const common::Bytes inner = innerOfSize(6 * kSlice + 100);
  const auto sealed = [&](auto&& change) {
    auto parts = testsupport::seal(rsa, inner);
    change(parts.sealedData);
    return testsupport::packageEntries(parts);
  };
  struct Row {
    const char* what;
    std::vector<ZipWriterEntry> entries;
    std::string expected;
    std::size_t lines;
  };
  std::vector<Row> rows;
  rows.push_back({"a flipped bit in the tag",
                  sealed([](common::Bytes& data) { data.back() ^= 0x80; }),
                  "message authentication failed", 2});
  rows.push_back({"a flipped bit in a middle slice",
                  sealed([](common::Bytes& data) { data[12 + 3 * kSlice + 5] ^= 0x01; }),
                  "message authentication failed", 2});
  rows.push_back({"a flipped bit in the nonce",
                  sealed([](common::Bytes& data) { data[3] ^= 0x10; }),
                  "message authentication failed", 2});
  auto badCrc = sealed([](common::Bytes&) {});
  badCrc[1].crc = 0x12345678;
  rows.push_back(
      {"a sealed entry with a wrong checksum", badCrc, "zip entry checksum mismatch", 1});
  auto badCrcFirst = sealed([](common::Bytes&) {});
  badCrcFirst.insert(badCrcFirst.begin(),
                     {.name = "padding.bin", .data = pattern(5 * kSlice + 7), .crc = 1});
  rows.push_back({"an earlier large entry with a wrong checksum", badCrcFirst,
                  "zip entry checksum mismatch", 0});
  auto descriptor = sealed([](common::Bytes&) {});
  descriptor[1].dataDescriptor = true;
  descriptor[1].crc = 0;
  rows.push_back(
      {"a zero checksum in a data descriptor", descriptor, "zip entry checksum mismatch", 1});
  auto contradicting = sealed([](common::Bytes&) {});
  contradicting[1] = testsupport::withDescriptor(contradicting[1], [](auto& d) { d.crc ^= 1; });
  rows.push_back({"a data descriptor that contradicts the directory's checksum", contradicting,
                  "zip entry checksum mismatch", 1});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lines.clear();
    auto written = core::decryptHybridZip(writePackage(row.entries), key, out, options(pool));
    ASSERT_FALSE(written) << "wrote " << *written;
    EXPECT_EQ(written.error().message(), row.expected);
    EXPECT_EQ(lines.size(), row.lines);
    expectNothingLeft();
  }
}

// A checksum of zero without a data descriptor means none was recorded,
// for a large entry as for any other.
TEST_F(SlicedDecryptTest, AZeroChecksumIsNotChecked) {
  core::SlicePool pool(4);
  const common::Bytes inner = innerOfSize(6 * kSlice);
  auto entries = testsupport::packageEntries(testsupport::seal(rsa, inner));
  entries[1].crc = 0;
  auto written = core::decryptHybridZip(writePackage(entries), key, out, options(pool));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(readFile(out + "/Big.zip"), asText(inner));
}

// A stop asked for part way through the slices, or a throw from the
// progress report on a pool thread, ends the call and leaves nothing.
TEST_F(SlicedDecryptTest, StopAndThrowPartWayLeaveNothing) {
  core::SlicePool pool(4);
  const common::Bytes inner = innerOfSize(8 * kSlice);
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::uint64_t halfWay = inner.size() / 2;

  std::stop_source stop;
  auto o = options(pool);
  o.stop = stop.get_token();
  std::uint64_t reportedAfterStop = 0;
  o.progress = [&](std::uint64_t done, std::uint64_t) {
    if (stop.stop_requested()) {
      ++reportedAfterStop;
    } else if (done >= halfWay) {
      stop.request_stop();
    }
  };
  auto cancelled = core::decryptHybridZip(package, key, out, o);
  ASSERT_FALSE(cancelled) << "wrote " << *cancelled;
  EXPECT_EQ(cancelled.error().message(), "decryption cancelled");
  // Each running task ends at its next chunk.
  EXPECT_LE(reportedAfterStop, pool.size());
  expectNothingLeft();

  o.stop = {};
  o.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done >= halfWay) {
      throw std::bad_alloc();
    }
  };
  auto thrown = core::decryptHybridZip(package, key, out, o);
  ASSERT_FALSE(thrown) << "wrote " << *thrown;
  EXPECT_EQ(thrown.error().message(), "out of memory");
  expectNothingLeft();
}

// Where the file system has no unnamed files, the plaintext goes to a
// hidden named file: a sound run leaves only the result, a tampered tag or
// a stop part way leaves nothing. Run in a child, which alone loses
// unnamed files; its pool is made after, so its threads lose them too.
TEST_F(SlicedDecryptTest, ANamedTemporaryFileIsRemovedOnEveryWayOut) {
  const common::Bytes inner = innerOfSize(8 * kSlice);
  auto tampered = testsupport::seal(rsa, inner);
  tampered.sealedData[12 + 5 * kSlice] ^= 0x04;
  const std::string sound = dir.write("sound.zip", testsupport::hybridZip(rsa, inner));
  const std::string bad =
      dir.write("bad.zip", testsupport::writeZip(testsupport::packageEntries(tampered)));
  struct Row {
    const char* what;
    std::string package;
    bool stop;
    std::string expected;
    std::set<std::string> left;
  };
  const Row rows[] = {
      {"a sound package", sound, false, "wrote " + out + "/Big.zip", {"Big.zip"}},
      {"a tampered slice", bad, false, "message authentication failed", {}},
      {"a stop part way", sound, true, "decryption cancelled", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          if (!testsupport::refuseUnnamedFiles()) {
            _exit(2);
          }
          core::SlicePool pool(4);
          std::stop_source stop;
          auto o = options(pool);
          o.stop = stop.get_token();
          if (row.stop) {
            o.progress = [&](std::uint64_t done, std::uint64_t total) {
              if (done > total / 2) {
                stop.request_stop();
              }
            };
          }
          auto written = core::decryptHybridZip(row.package, key, out, o);
          std::fputs(written ? ("wrote " + *written).c_str() : written.error().message().c_str(),
                     stderr);
          _exit(0);
        },
        testing::ExitedWithCode(0), row.expected);
    EXPECT_EQ(folderEntries(out), row.left);
    std::remove((out + "/Big.zip").c_str());
  }
}

// A write that fails part way (here past a file size limit, as on a full
// disk) is reported after the tag's verdict, and the old file stays whole.
TEST_F(SlicedDecryptTest, AFailedWriteComesAfterTheTag) {
  core::SlicePool pool(4);
  const common::Bytes inner = innerOfSize(6 * kSlice);
  const std::string target = out + "/Big.zip";
  struct Row {
    const char* what;
    bool tamper;
    std::string expected;
  };
  const Row rows[] = {
      {"a sound package", false,
       "failed to write decrypted zip file: write " + out + ": file too large"},
      {"a tampered tag", true, "message authentication failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parts = testsupport::seal(rsa, inner);
    if (row.tamper) {
      parts.sealedData.back() ^= 0x01;
    }
    const std::string package = writePackage(testsupport::packageEntries(parts));
    testsupport::writeFile(target, bytesOf("old content"));

    common::Result<std::string> written = common::fail("not run");
    {
      const testsupport::FileSizeLimit limit(2 * kSlice + 100);
      ASSERT_TRUE(limit.applied());
      written = core::decryptHybridZip(package, key, out, options(pool));
    }

    ASSERT_FALSE(written) << "wrote " << *written;
    EXPECT_EQ(written.error().message(), row.expected);
    EXPECT_EQ(readFile(target), "old content");
    EXPECT_EQ(folderEntries(out), std::set<std::string>{"Big.zip"});
  }
}

// A write that fails part way comes after the inner archive's faults
// whichever way the plaintext was written: on one thread or in slices, the
// same last bytes of it are looked at, those that reached the file read
// back and the rest kept as they came.
TEST_F(SlicedDecryptTest, AFailedWriteComesAfterTheInnerArchiveOnEveryPath) {
  const auto withEntries = [](const std::string& first, std::size_t more) {
    std::vector<ZipWriterEntry> entries{{.name = first, .data = pattern(std::size_t{3} << 20)}};
    for (std::size_t i = 0; i < more; ++i) {
      entries.push_back({.name = "X/" + std::to_string(i) + std::string(50, 'n')});
    }
    return testsupport::writeZip(entries);
  };
  struct Row {
    const char* what;
    common::Bytes inner;
    std::uint64_t limit;
    std::string expected;
  };
  const Row rows[] = {
      {"a sound archive", withEntries("Big/a.bin", 0), 1 << 20,
       "failed to write decrypted zip file: write " + out + ": file too large"},
      {"no zip archive", pattern(std::size_t{3} << 20), 1 << 20, "not a valid zip file"},
      {"a first entry that climbs out", withEntries("../../x/y", 0), 1 << 20,
       "failed to detect original folder name"},
      {"a directory that reached the file in part", withEntries("../../x/y", 20000), 5 << 20,
       "failed to detect original folder name"},
  };
  core::SlicePool pool(4);
  for (const Row& row : rows) {
    const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, row.inner));
    for (const bool sliced : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.what << (sliced ? ", in slices" : ", on one thread"));
      auto o = options(pool);
      if (!sliced) {
        o.pool = nullptr;
      }
      common::Result<std::string> written = common::fail("not run");
      {
        const testsupport::FileSizeLimit limit(row.limit);
        ASSERT_TRUE(limit.applied());
        written = core::decryptHybridZip(package, key, out, o);
      }
      ASSERT_FALSE(written) << "wrote " << *written;
      EXPECT_EQ(written.error().message(), row.expected);
      expectNothingLeft();
    }
  }
}

// With a pool already running and no further thread allowed, every path
// decrypts: the sliced one, which starts no thread of its own, and the
// one-thread path (a deflated sealed entry; a plaintext kept in memory),
// whose writer and read-ahead then work on the calling thread. Run in a
// child under an unprivileged user's process limit of one; as root the
// child first becomes nobody.
TEST_F(SlicedDecryptTest, DecryptsWithNoFurtherThread) {
  const common::Bytes inner = innerOfSize(6 * kSlice);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  const std::string none = dir.path() + "/none";
  for (const auto& [method, outFolder, expected] :
       {std::tuple{std::uint16_t{0}, out, "wrote " + out + "/Big.zip"},
        std::tuple{std::uint16_t{8}, out, "wrote " + out + "/Big.zip"},
        std::tuple{std::uint16_t{0}, none,
                   "failed to write decrypted zip file: open " + none +
                       "/Big.zip: no such file or directory"}}) {
    SCOPED_TRACE(expected);
    const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner, method));
    ASSERT_EQ(chmod(package.c_str(), 0644), 0);
    EXPECT_EXIT(
        {
          const TemporaryFolderIs noTemporaryFolder(dir.path() + "/no-temporary-folder");
          if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
          }
          core::SlicePool pool(4);
          rlimit one{};
          one.rlim_cur = one.rlim_max = 1;
          if (setrlimit(RLIMIT_NPROC, &one) != 0) {
            _exit(3);
          }
          auto written = core::decryptHybridZip(package, key, outFolder, options(pool));
          std::fputs(written ? ("wrote " + *written).c_str() : written.error().message().c_str(),
                     stderr);
          _exit(0);
        },
        testing::ExitedWithCode(0), expected);
    if (outFolder == out) {
      EXPECT_EQ(readFile(out + "/Big.zip"), asText(inner));
    }
    std::remove((out + "/Big.zip").c_str());
  }
}

// Two decryptions at once share the one pool.
TEST_F(SlicedDecryptTest, TwoDecryptsShareThePool) {
  core::SlicePool pool(3);
  const common::Bytes first = innerOfSize(6 * kSlice + 1);
  common::Bytes second =
      testsupport::writeZip({{.name = "Second/b.bin", .data = pattern(9 * kSlice), .method = 0}});
  const std::string p1 = dir.write("p1.zip", testsupport::hybridZip(rsa, first));
  const std::string p2 = dir.write("p2.zip", testsupport::hybridZip(rsa, second));
  for (int round = 0; round < 4; ++round) {
    common::Result<std::string> r1 = common::fail("not run");
    common::Result<std::string> r2 = common::fail("not run");
    auto o1 = options(pool);
    auto o2 = options(pool);
    o1.writeLine = o2.writeLine = [](std::string_view) {};
    std::thread t1([&] { r1 = core::decryptHybridZip(p1, key, out, o1); });
    std::thread t2([&] { r2 = core::decryptHybridZip(p2, key, out, o2); });
    t1.join();
    t2.join();
    ASSERT_TRUE(r1) << r1.error().message();
    ASSERT_TRUE(r2) << r2.error().message();
  }
  EXPECT_EQ(readFile(out + "/Big.zip"), asText(first));
  EXPECT_EQ(readFile(out + "/Second.zip"), asText(second));
}

}  // namespace
