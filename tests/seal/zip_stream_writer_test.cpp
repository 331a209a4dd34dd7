// The package's ZIP writer, read back by the decryptor's own reader and by
// an independent one (Python's zipfile), with the ZIP64 limits lowered so
// that small archives take the ZIP64 path.
#include "seal/zip_stream_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zip_reader.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

// Holds the archive in memory: append() grows it, and overwrite() patches bytes that are already
// there.
class MemorySink : public seal::ZipSink {
 public:
  common::Bytes bytes;
  common::Result<void> append(common::ByteView more) override {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return {};
  }
  common::Result<void> overwrite(std::uint64_t offset, common::ByteView more) override {
    // A patch never extends the archive: with 10 bytes held, 4 bytes at offset 8 would end at 12
    // and are refused.
    if (offset + more.size() > bytes.size()) {
      return common::fail("overwrite past the end");
    }
    std::copy(more.begin(), more.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
};

struct Content {
  std::string name;
  common::Bytes data;
};

// Runs the writer through its full order of calls, beginEntry(), write(), endEntry() for each
// entry and finish() once, and returns what reached the sink. Each entry's exact size is announced
// up front.
common::Bytes writeArchive(const std::vector<Content>& entries, seal::ZipLimits limits,
                           std::size_t piece = 7) {
  MemorySink sink;
  seal::ZipStreamWriter writer(sink, limits);
  for (const Content& entry : entries) {
    EXPECT_TRUE(writer.beginEntry(entry.name, entry.data.size()));
    // In pieces, as the sealed data arrives.
    for (std::size_t at = 0; at < entry.data.size(); at += piece) {
      // The last piece may be shorter: 256 bytes in sevens make 36 full pieces and one of 4. An
      // empty entry gets no write() at all.
      const std::size_t size = std::min(piece, entry.data.size() - at);
      EXPECT_TRUE(writer.write(common::ByteView(entry.data).subspan(at, size)));
    }
    EXPECT_TRUE(writer.endEntry());
  }
  EXPECT_TRUE(writer.finish());
  return sink.bytes;
}

// Looks for the signature at every offset, as ZIP stores it, low byte first: 0x06064b50 is the
// bytes 50 4b 06 06.
bool holdsSignature(const common::Bytes& bytes, std::uint32_t signature) {
  // Written as a sum because size() is unsigned: size() - 4 would wrap round for an archive of
  // fewer than four bytes.
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    const std::uint32_t value = std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                                std::uint32_t{bytes[i + 2]} << 16 |
                                std::uint32_t{bytes[i + 3]} << 24;
    if (value == signature) {
      return true;
    }
  }
  return false;
}

// Python's zipfile: each entry's name, size and whether its CRC-32 holds.
std::string listedByPython(const common::Bytes& archive) {
  testsupport::TempDir dir;
  const std::string path = dir.write("a.zip", archive);
  // z.read() raises an error on a wrong CRC-32. With standard error joined to the output, the
  // traceback lands in the returned text, so the comparison fails and shows the reason.
  const std::string command =
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    z.read(i)\n"
      "    print(i.filename, i.file_size, i.compress_type)\n' " +
      path + " 2>&1";
  std::string out;
  // Without a pipe the result stays empty, which matches no expected listing.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      out += buffer;
    }
    pclose(pipe);
  }
  return out;
}

struct WriterCase {
  const char* what;
  seal::ZipLimits limits;
  // Whether these limits must make the writer add the ZIP64 end of central directory record.
  bool zip64EndRecord;
};

class ZipStreamWriterTest : public testing::TestWithParam<WriterCase> {};

TEST_P(ZipStreamWriterTest, BothReadersGetTheEntriesBack) {
  // The empty entry sits between the others, so a slip in its size or offset would also upset the
  // one after it.
  const std::vector<Content> entries = {{"encrypted_key.bin", testsupport::randomBytes(256)},
                                        {"empty", {}},
                                        {"encrypted_data.bin", testsupport::randomBytes(5000)}};
  const common::Bytes archive = writeArchive(entries, GetParam().limits);

  // Checked in both directions: the record has to be there when a limit is reached and absent
  // under the default limits.
  EXPECT_EQ(holdsSignature(archive, 0x06064b50), GetParam().zip64EndRecord);
  auto read = core::ZipArchive::openMemory(archive);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(read->entryName(i), entries[i].name);
    // Method 0 is stored, without compression; the last column of Python's listing says the same.
    EXPECT_EQ(read->entries()[i].method, 0);
    auto reader = read->openEntry(i);
    ASSERT_TRUE(reader) << reader.error().message();
    auto content = core::readAll(*reader);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, entries[i].data);
  }
  EXPECT_EQ(listedByPython(archive),
            "encrypted_key.bin 256 0\n"
            "empty 0 0\n"
            "encrypted_data.bin 5000 0\n");
}

// The limits count as reached at equality: the three entries of the test meet manyEntries = 3.
// With largeValue = 4000, the 5000-byte entry is over the limit and the 256-byte one is not.
INSTANTIATE_TEST_SUITE_P(Limits, ZipStreamWriterTest,
                         testing::Values(WriterCase{"plain", {}, false},
                                         // Sizes of 256 and up, and every offset past the first
                                         // entry, in ZIP64 fields; the directory too.
                                         WriterCase{"large values", {.largeValue = 256}, true},
                                         // Only the last entry's size and offset, and the
                                         // directory's offset.
                                         WriterCase{"one large entry", {.largeValue = 4000}, true},
                                         WriterCase{"many entries", {.manyEntries = 3}, true}),
                         [](const auto& test) {
                           // GoogleTest allows no spaces in parameter names, so "large values"
                           // becomes "large_values".
                           std::string name = test.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The announced 10 bytes lie below the limit of 100, so the local header has no room for ZIP64
// sizes. The 100 bytes that follow reach the limit; write() still accepts them, and endEntry()
// reports the failure.
TEST(ZipStreamWriter, RefusesAnEntryThatOutgrowsItsHeader) {
  MemorySink sink;
  seal::ZipStreamWriter writer(sink, {.largeValue = 100});
  ASSERT_TRUE(writer.beginEntry("a", 10));
  ASSERT_TRUE(writer.write(testsupport::randomBytes(100)));
  const auto ended = writer.endEntry();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "zip entry grew past the size its header allows");
}

// An entry whose size is not known ahead reserves ZIP64 sizes in its local
// header and still reads back when it turns out small.
TEST(ZipStreamWriter, UnknownSizeReservesRoomAndStaysReadable) {
  MemorySink sink;
  seal::ZipStreamWriter writer(sink);
  const common::Bytes data = testsupport::randomBytes(300);
  ASSERT_TRUE(writer.beginEntry("x", UINT64_MAX));
  ASSERT_TRUE(writer.write(data));
  ASSERT_TRUE(writer.endEntry());
  ASSERT_TRUE(writer.finish());
  auto read = core::ZipArchive::openMemory(sink.bytes);
  ASSERT_TRUE(read) << read.error().message();
  auto reader = read->openEntry(0);
  ASSERT_TRUE(reader);
  auto content = core::readAll(*reader);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, data);
  // Python has to list the 300 bytes really written, not the size announced to beginEntry().
  EXPECT_EQ(listedByPython(sink.bytes), "x 300 0\n");
}

}  // namespace
