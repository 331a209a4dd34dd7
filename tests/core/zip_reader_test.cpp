/*
 * Tests the ZIP reader with archives built in memory by the test writer, some of them then damaged
 * byte by byte. Sound archives are opened from a file and from memory, and their names, sizes and
 * contents are compared with what was written. Broken ones carry the stage at which they must fail
 * and the exact error text. Where only the directory matters, ZipArchive and firstZipEntry are run
 * on the same bytes and must agree. An archive opened from memory reads from the caller's bytes,
 * so these are kept alive beside it throughout.
 */
#include "core/zip_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/byte_text.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using core::ZipArchive;
using core::ZipEntryReader;
using testsupport::bytesOf;
using testsupport::TempDir;
using testsupport::withDescriptor;
using testsupport::writeZip;
using testsupport::ZipWriterEntry;

// Runs of text that deflate well between runs of noise that do not, so a
// deflated copy still spans several of the reader's input chunks.
common::Bytes sampleContent(std::size_t size) {
  common::Bytes out(size);
  // A fixed non-zero seed gives the same bytes on every run. The shifts and XORs below would stay
  // at zero forever if they started from zero.
  std::uint32_t state = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Blocks of 4096 bytes alternate: bytes 0 to 4095 cycle through a to g, bytes 4096 to 8191 are
    // noise, and so on. The state moves on during the text too, so the noise depends on the
    // position alone.
    out[i] =
        (i / 4096) % 2 ? static_cast<std::uint8_t>(state) : static_cast<std::uint8_t>('a' + i % 7);
  }
  return out;
}

std::string errorText(const common::Error& error) {
  return error.message();
}

// Reads through an odd-sized buffer so chunk borders land everywhere.
common::Result<common::Bytes> readInPieces(ZipEntryReader& reader) {
  common::Bytes out;
  std::vector<std::uint8_t> piece(4099);
  for (;;) {
    auto got = reader.read(piece);
    if (!got) {
      return std::unexpected(got.error());
    }
    // A count of zero is the end of the entry. An error before it drops the pieces gathered so
    // far, so the caller gets either the full content or none.
    if (*got == 0) {
      return out;
    }
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

// ZIP fields are little-endian: 0x1234 is stored as 34 12. The at() calls throw if a test computes
// an offset outside the archive, so a wrong offset does not write past the buffer.
void patch16(common::Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void patch32(common::Bytes& bytes, std::size_t at, std::uint32_t value) {
  patch16(bytes, at, static_cast<std::uint16_t>(value));
  patch16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Offsets in the end record of an archive written without a comment.
std::size_t endRecord(const common::Bytes& zip) {
  // The end record is 22 bytes long before its comment, so this holds only for an archive whose
  // comment is empty. It also holds with ZIP64 records, as they stand in front of the end record.
  return zip.size() - 22;
}
std::uint32_t read32(const common::Bytes& bytes, std::size_t at) {
  // Each byte is widened to 32 bits before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
         (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}
std::uint32_t directoryOffset(const common::Bytes& zip) {
  // Within the end record the directory's size is at offset 12 and its start at offset 16, four
  // bytes each.
  return read32(zip, endRecord(zip) + 16);
}
std::uint32_t directorySize(const common::Bytes& zip) {
  return read32(zip, endRecord(zip) + 12);
}

ZipWriterEntry leadingEntry() {
  // This entry is stored, so its size in the archive is known: a 30-byte header, 9 bytes of name
  // and 11 of data. The entry behind it therefore starts at byte 50, which the offset arithmetic
  // in some failure cases relies on.
  return {.name = "first.txt", .data = bytesOf("comes first")};
}

// ---------------------------------------------------------------------------
// Sound archives, read from a file and from memory alike.

struct ReadCase {
  // The label becomes part of the test's name, so it has to be unique and made of letters, digits
  // and underscores.
  std::string label;
  ZipWriterEntry entry;
  // Asks the writer for ZIP64 end records, independently of the entry's own zip64 setting; the
  // cases try each alone and both together.
  bool zip64End = false;
};

class ZipReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ZipReadTest, ReadsContentFromFileAndMemory) {
  const ReadCase& c = GetParam();
  // A sound entry in front, so the tested one starts at a non-zero offset.
  const common::Bytes zip = writeZip({leadingEntry(), c.entry}, c.zip64End);
  TempDir dir;
  const std::string path = dir.write("case.zip", zip);

  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    auto archive = fromFile ? ZipArchive::openFile(path) : ZipArchive::openMemory(zip);
    ASSERT_TRUE(archive) << errorText(archive.error());
    ASSERT_EQ(archive->entries().size(), 2u);
    const core::ZipEntry& entry = archive->entries()[1];
    EXPECT_EQ(archive->entryName(1), c.entry.name);
    EXPECT_EQ(entry.method, c.entry.method);
    EXPECT_EQ(entry.uncompressedSize, c.entry.data.size());

    auto whole = archive->openEntry(1);
    ASSERT_TRUE(whole) << errorText(whole.error());
    auto content = core::readAll(*whole);
    ASSERT_TRUE(content) << errorText(content.error());
    EXPECT_EQ(*content, c.entry.data);

    // A reader moves forward through its entry, so the second pass needs a fresh one. Comparing
    // both passes shows that the result does not depend on the size of the caller's buffer.
    auto pieces = archive->openEntry(1);
    ASSERT_TRUE(pieces);
    auto pieced = readInPieces(*pieces);
    ASSERT_TRUE(pieced) << errorText(pieced.error());
    EXPECT_EQ(*pieced, c.entry.data);
    // After the end, the reader stays at the end.
    std::uint8_t more[8];
    // The fallback of 99 makes an error fail the comparison as well, so only a successful read of
    // zero bytes passes.
    EXPECT_EQ(pieces->read(more).value_or(99), 0u);
  }
}

common::Bytes paddedDeflate(const common::Bytes& data) {
  // A deflate stream marks its own end, so the 14 bytes added here count towards the compressed
  // size but are not part of the stream. The case using it expects the content to come out
  // unchanged.
  common::Bytes raw = testsupport::deflateRaw(data);
  for (char c : std::string_view("trailing bytes")) {
    raw.push_back(static_cast<std::uint8_t>(c));
  }
  return raw;
}

// These constants stand above the code that uses them because objects at this level are
// initialised from top to bottom. Of the 700,000 bytes, 85 full blocks are noise, 348,160 bytes in
// all, so the deflated form stays large too.
const common::Bytes kBig = sampleContent(700'000);
const common::Bytes kSmall = bytesOf("hello, zip");

// Besides the plain forms, the cases vary how a data descriptor is laid out and what the reader
// tolerates. A CRC field of 0 passes unchecked here, whereas descriptor_forces_crc_check below
// expects the same 0 to be refused once the entry has a descriptor.
INSTANTIATE_TEST_SUITE_P(
    Entries, ZipReadTest,
    ::testing::Values(
        ReadCase{"stored", {.name = "a", .data = kSmall}},
        ReadCase{"deflated", {.name = "a", .data = kSmall, .method = 8}},
        ReadCase{"large_stored", {.name = "a", .data = kBig}},
        ReadCase{"large_deflated", {.name = "a", .data = kBig, .method = 8}},
        ReadCase{"empty_stored", {.name = "a"}},
        ReadCase{"empty_deflated", {.name = "a", .method = 8}},
        ReadCase{"zip64_extra_fields", {.name = "a", .data = kBig, .method = 8, .zip64 = true}},
        ReadCase{"zip64_end_record", {.name = "a", .data = kSmall}, true},
        ReadCase{"zip64_everything", {.name = "a", .data = kSmall, .zip64 = true}, true},
        ReadCase{"data_descriptor",
                 {.name = "a", .data = kBig, .method = 8, .dataDescriptor = true}},
        ReadCase{"data_descriptor_zip64",
                 {.name = "a", .data = kSmall, .dataDescriptor = true, .zip64 = true}},
        ReadCase{"data_descriptor_without_signature",
                 withDescriptor({.name = "a", .data = kBig, .method = 8},
                                [](auto& d) { d.signature = false; })},
        ReadCase{
            "data_descriptor_wide_sizes_for_a_small_entry",
            withDescriptor({.name = "a", .data = kSmall}, [](auto& d) { d.wideSizes = true; })},
        ReadCase{"data_descriptor_narrow_sizes_for_a_zip64_entry",
                 withDescriptor({.name = "a", .data = kSmall, .zip64 = true}, [](auto&) {})},
        ReadCase{"data_descriptor_wide_without_signature",
                 withDescriptor({.name = "a", .data = kSmall},
                                [](auto& d) {
                                  // With neither signature nor narrow sizes the descriptor is 4 +
                                  // 8 + 8 = 20 bytes. The other layouts are 12 bytes (narrow, no
                                  // signature), 16 (narrow, signed) and 24 (wide, signed), and
                                  // nothing in the descriptor itself says which one is used.
                                  d.signature = false;
                                  d.wideSizes = true;
                                })},
        ReadCase{"zero_crc_not_checked", {.name = "a", .data = kSmall, .method = 8, .crc = 0}},
        ReadCase{"encrypted_flag_ignored", {.name = "a", .data = kSmall, .flags = 1}},
        ReadCase{"bytes_after_deflate_stream",
                 {.name = "a", .data = kBig, .method = 8, .rawCompressed = paddedDeflate(kBig)}}),
    [](const auto& row) { return row.param.label; });

// ---------------------------------------------------------------------------
// Broken archives and entries: where each fails, and with what.

// CheckRanges: the directory is sound, but entries share bytes with each
// other or with the directory; only ZipArchive, which opens entries, refuses.
enum class Stage { OpenArchive, CheckRanges, OpenEntry, ReadEntry };

struct FailureCase {
  std::string label;
  // A function rather than the bytes, so that an archive is built when its test runs and not for
  // the whole table at registration.
  std::function<common::Bytes()> archive;
  // The stage tells the test how far to go: everything before it must succeed, and the call at
  // that stage must fail with the message.
  Stage stage;
  std::string message;
};

// A failing case is named, not dumped byte by byte.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.label;
}

// Puts the entry under test at index 1, behind a sound one, so the test can also show that its
// neighbour stays readable.
common::Bytes withSecond(ZipWriterEntry entry) {
  return writeZip({leadingEntry(), std::move(entry)});
}

// The archive is taken by value, so the change is made to a copy and the same sound bytes can
// serve several cases.
common::Bytes patched(common::Bytes zip, const std::function<void(common::Bytes&)>& change) {
  change(zip);
  return zip;
}

common::Bytes soundArchive() {
  return withSecond({.name = "b", .data = kSmall, .method = 8});
}

std::vector<FailureCase> failureCases() {
  const std::uint32_t wrongCrc = 0x12345678;
  // The lambdas run long after this function has returned, so they capture the local values by
  // copy; a reference to them would dangle.
  const common::Bytes deflated = testsupport::deflateRaw(kBig);
  return {
      {"empty_file", [] { return common::Bytes{}; }, Stage::OpenArchive, "not a valid zip file"},
      {"garbage", [] { return sampleContent(70'000); }, Stage::OpenArchive, "not a valid zip file"},
      {"end_record_cut",
       [] { return patched(soundArchive(), [](auto& z) { z.erase(z.end() - 5, z.end()); }); },
       Stage::OpenArchive, "not a valid zip file"},
      {"directory_past_end",
       [] {
         // The start of the directory is moved to just under 2 GiB, far behind the last byte of
         // this small archive.
         return patched(soundArchive(), [](auto& z) { patch32(z, endRecord(z) + 16, 0x7FFFFFFF); });
       },
       Stage::OpenArchive, "damaged central directory"},
      {"directory_signature",
       [] { return patched(soundArchive(), [](auto& z) { z[directoryOffset(z)] ^= 0xFF; }); },
       Stage::OpenArchive, "damaged central directory"},
      {"count_too_high",
       [] {
         // The count is stored twice, at offset 8 for this disk and at 10 for the whole archive.
         // Both are changed alike, so the case is about 3 announced against 2 present and not
         // about two fields that disagree.
         return patched(soundArchive(), [](auto& z) {
           patch16(z, endRecord(z) + 8, 3);
           patch16(z, endRecord(z) + 10, 3);
         });
       },
       Stage::OpenArchive, "damaged central directory"},
      {"count_too_low",
       [] {
         // One record is announced and two are present, so the second is left over inside the
         // directory's stated size. The two counts also differ modulo 65,536, so this does not
         // pass as a wrapped count.
         return patched(soundArchive(), [](auto& z) {
           patch16(z, endRecord(z) + 8, 1);
           patch16(z, endRecord(z) + 10, 1);
         });
       },
       Stage::OpenArchive, "damaged central directory"},
      {"zip64_locator_astray",
       [] {
         // The 20-byte ZIP64 locator stands directly before the end record, and its offset 8 says
         // where the ZIP64 end record starts. Overwriting the low four bytes sends it beyond the
         // archive.
         return patched(writeZip({leadingEntry()}, true),
                        [](auto& z) { patch32(z, endRecord(z) - 20 + 8, 0x00FFFFFF); });
       },
       Stage::OpenArchive, "damaged zip64 end record"},
      {"records_share_data",
       [] {
         return patched(soundArchive(), [](auto& z) {
           // The second record starts after the first one's 46 fixed bytes and 9-byte name, 55
           // bytes into the directory. Its field at offset 42 gives the position of the local
           // header.
           const std::size_t second = directoryOffset(z) + 46 + leadingEntry().name.size();
           patch32(z, second + 42, 0);  // b's record names first.txt's local header
         });
       },
       Stage::CheckRanges, "overlapping zip entries"},
      {"data_runs_into_next_entry",
       [] {
         ZipWriterEntry first = leadingEntry();
         // The entry claims 16 bytes while 11 are written, so its range reaches 5 bytes into the
         // local header of b.
         first.declaredCompressedSize = first.data.size() + 5;
         return writeZip({first, {.name = "b", .data = kSmall}});
       },
       Stage::CheckRanges, "overlapping zip entries"},
      {"data_runs_into_directory",
       [] {
         // As the last entry, b has the directory right behind its 10 bytes of data; claiming 14
         // takes in the first four bytes of the directory. A claim beyond the whole archive is a
         // different case: compressed_size_past_end expects it to surface when the entry is
         // opened.
         return withSecond(
             {.name = "b", .data = kSmall, .declaredCompressedSize = kSmall.size() + 4});
       },
       Stage::CheckRanges, "overlapping zip entries"},
      {"unsupported_method", [] { return withSecond({.name = "b", .data = kSmall, .method = 12}); },
       Stage::OpenEntry, "unsupported compression method 12"},
      {"local_header_signature",
       [] {
         // 30 + 9 + 11 gives byte 50, the first byte of b's local header. The directory is
         // untouched, so the archive still opens and the damage shows when b is opened.
         const std::size_t second = 30 + leadingEntry().name.size() + leadingEntry().data.size();
         return patched(soundArchive(), [second](auto& z) { z[second] = 'X'; });
       },
       Stage::OpenEntry, "damaged local header"},
      {"compressed_size_past_end",
       [] { return withSecond({.name = "b", .data = kSmall, .declaredCompressedSize = 5000}); },
       Stage::OpenEntry, "damaged local header"},
      {"compressed_size_past_end_zip64",
       [] {
         // 2^40 does not fit a 32-bit size field, so this size has to come from the ZIP64 extra
         // field, unlike the 5000 in the case above.
         return withSecond({.name = "b", .data = kSmall, .declaredCompressedSize = 1ull << 40});
       },
       Stage::OpenEntry, "damaged local header"},
      {"wrong_crc_stored",
       [wrongCrc] { return withSecond({.name = "b", .data = kSmall, .crc = wrongCrc}); },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"wrong_crc_deflated",
       [wrongCrc] { return withSecond({.name = "b", .data = kBig, .method = 8, .crc = wrongCrc}); },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"descriptor_forces_crc_check",
       [] { return withSecond({.name = "b", .data = kSmall, .crc = 0, .dataDescriptor = true}); },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"descriptor_contradicts_crc",
       [] {
         // Flipping the lowest bit makes the descriptor's CRC differ from the true one whatever
         // that is. The content itself is intact, so the descriptor alone has to cause the
         // failure.
         return withSecond(
             withDescriptor({.name = "b", .data = kBig, .method = 8}, [](auto& d) { d.crc ^= 1; }));
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"descriptor_without_signature_contradicts_crc",
       [] {
         // Without a signature the reader has no fixed bytes to recognise the descriptor by, and a
         // wrong CRC must still not be taken for some other layout that fits.
         return withSecond(withDescriptor({.name = "b", .data = kSmall}, [](auto& d) {
           d.signature = false;
           d.crc ^= 1;
         }));
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"wide_descriptor_contradicts_crc",
       [] {
         return withSecond(
             withDescriptor({.name = "b", .data = kSmall, .zip64 = true}, [](auto& d) {
               d.wideSizes = true;
               d.crc ^= 1;
             }));
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"descriptor_contradicts_compressed_size",
       [] {
         return withSecond(
             withDescriptor({.name = "b", .data = kSmall}, [](auto& d) { d.compressedSize += 1; }));
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"wide_descriptor_contradicts_uncompressed_size",
       [] {
         // Adding 2^32 leaves the low 32 bits at 10, the correct size. A comparison that looked at
         // the lower half alone would accept it, so this case needs all eight bytes to be
         // compared.
         return withSecond(withDescriptor({.name = "b", .data = kSmall}, [](auto& d) {
           d.wideSizes = true;
           d.uncompressedSize += 1ull << 32;
         }));
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"descriptor_missing",
       [] {
         // The entry announces a descriptor, but zero bytes are written for it. As b is the last
         // entry, its data is followed directly by the directory, which must not be accepted as a
         // descriptor.
         ZipWriterEntry entry{.name = "b", .data = kSmall, .dataDescriptor = true};
         entry.rawDescriptor = common::Bytes{};
         return withSecond(entry);
       },
       Stage::ReadEntry, "zip entry checksum mismatch"},
      {"size_too_big_stored",
       [] { return withSecond({.name = "b", .data = kSmall, .declaredSize = kSmall.size() + 1}); },
       Stage::ReadEntry, "zip entry size mismatch"},
      {"size_too_small_stored",
       [] { return withSecond({.name = "b", .data = kSmall, .declaredSize = kSmall.size() - 1}); },
       Stage::ReadEntry, "zip entry size mismatch"},
      {"size_too_big_deflated",
       [] {
         // The stream is whole and yields 700,000 bytes, one fewer than declared. The next case
         // declares one fewer than it yields, so both directions are covered at their smallest
         // difference.
         return withSecond(
             {.name = "b", .data = kBig, .method = 8, .declaredSize = kBig.size() + 1});
       },
       Stage::ReadEntry, "zip entry size mismatch"},
      {"size_too_small_deflated",
       [] {
         return withSecond(
             {.name = "b", .data = kBig, .method = 8, .declaredSize = kBig.size() - 1});
       },
       Stage::ReadEntry, "zip entry size mismatch"},
      {"deflate_garbage",
       [] {
         // The replacement data fails at its first byte: the low three bits of 0xff announce a
         // last block of type 3, which deflate reserves.
         return withSecond({.name = "b",
                            .data = kSmall,
                            .method = 8,
                            .rawCompressed = bytesOf("\xff\xff\xff\xff junk")});
       },
       Stage::ReadEntry, "damaged compressed data"},
      {"deflate_stream_cut",
       [deflated] {
         // The first 1000 bytes are valid deflate data, but the mark that ends the stream is cut
         // off, so the input runs out while more is expected.
         return withSecond(
             {.name = "b",
              .data = kBig,
              .method = 8,
              .rawCompressed = common::Bytes(deflated.begin(), deflated.begin() + 1000)});
       },
       Stage::ReadEntry, "damaged compressed data"},
  };
}

// The archive and its first entry alone are refused alike, with `error`.
void expectRefused(const common::Bytes& zip, const std::string& error) {
  // Each ASSERT here returns from this helper only, not from the test that called it; the failure
  // is still recorded against that test.
  auto archive = ZipArchive::openMemory(zip);
  ASSERT_FALSE(archive);
  EXPECT_EQ(errorText(archive.error()), error);
  auto first = core::firstZipEntry(zip);
  ASSERT_FALSE(first);
  EXPECT_EQ(errorText(first.error()), error);
}

// The archive opened from memory, firstZipEntry agreeing on its first
// entry; or, with an error expected, nothing, as both refused it with it.
std::optional<ZipArchive> openedAlike(const common::Bytes& zip, const std::string& error) {
  if (!error.empty()) {
    expectRefused(zip, error);
    return std::nullopt;
  }
  auto archive = ZipArchive::openMemory(zip);
  auto first = core::firstZipEntry(zip);
  EXPECT_TRUE(archive) << errorText(archive.error());
  EXPECT_TRUE(first) << errorText(first.error());
  // The EXPECT lines above record a failure but go on, so this check is what keeps the code below
  // from using a result that holds an error.
  if (!archive || !first) {
    return std::nullopt;
  }
  // For an empty archive firstZipEntry succeeds with an empty optional, so both sides become
  // "(none)". An unreadable name turns into "?" and does not match by accident.
  EXPECT_EQ(first->has_value() ? (*first)->name : "(none)",
            archive->entries().empty() ? "(none)" : archive->entryName(0).value_or("?"));
  // The returned archive still reads from the bytes of `zip`, so the caller has to keep them for
  // as long as it uses the archive.
  return std::move(*archive);
}

class ZipFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ZipFailureTest, FailsAtItsStageWithItsText) {
  const FailureCase& c = GetParam();
  const common::Bytes zip = c.archive();
  // Reading the first entry alone checks the same directory the same way.
  if (c.stage == Stage::OpenArchive) {
    expectRefused(zip, c.message);
    return;
  }
  // The two calls part ways here: for overlapping ranges the archive is refused while the first
  // entry is still returned, as it is read from the directory alone.
  auto archive = ZipArchive::openMemory(zip);
  auto first = core::firstZipEntry(zip);
  ASSERT_TRUE(first && *first) << errorText(first.error());
  EXPECT_EQ((*first)->name, leadingEntry().name);
  if (c.stage == Stage::CheckRanges) {
    ASSERT_FALSE(archive);
    EXPECT_EQ(errorText(archive.error()), c.message);
    return;
  }
  ASSERT_TRUE(archive) << errorText(archive.error());
  ASSERT_EQ(archive->entries().size(), 2u);
  // Reading the leading entry in full shows that damage to the second one neither spreads nor
  // blocks its neighbour.
  auto leading = archive->openEntry(0);
  ASSERT_TRUE(leading && core::readAll(*leading));
  auto reader = archive->openEntry(1);
  if (c.stage == Stage::OpenEntry) {
    ASSERT_FALSE(reader);
    EXPECT_EQ(errorText(reader.error()), c.message);
    return;
  }
  ASSERT_TRUE(reader) << errorText(reader.error());
  auto content = core::readAll(*reader);
  ASSERT_FALSE(content);
  EXPECT_EQ(errorText(content.error()), c.message);
  // The failure sticks: a further read does not pretend the entry ended.
  std::uint8_t more[16];
  EXPECT_FALSE(reader->read(more));

  // The first reader has already failed and stays failed, so drain gets a new one. Discarding the
  // content must lead to the same checks and the same error as keeping it.
  auto drained = archive->openEntry(1);
  ASSERT_TRUE(drained);
  auto done = core::drain(*drained);
  ASSERT_FALSE(done);
  EXPECT_EQ(errorText(done.error()), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& row) { return row.param.label; });

// ---------------------------------------------------------------------------

TEST(ZipArchive, KeepsNamesByteForByteInDirectoryOrder) {
  // The names include ones that a reader might be tempted to clean up or reject. The NUL case
  // passes its length of 10 explicitly, because a string built from the literal alone would stop
  // after "nul".
  const std::vector<std::string> names = {"zeta",
                                          std::string("nul\0inside", 10),
                                          "\xff\xfe not utf-8",
                                          "back\\slash",
                                          "../../up",
                                          "/absolute",
                                          "",
                                          "alpha"};
  std::vector<ZipWriterEntry> entries;
  for (const std::string& name : names) {
    entries.push_back({.name = name, .data = bytesOf(name)});
  }
  // The archive reads its names from these bytes, so they outlive it.
  const common::Bytes zip = writeZip(entries);
  auto archive = ZipArchive::openMemory(zip);
  ASSERT_TRUE(archive) << errorText(archive.error());
  std::vector<std::string> read;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    read.push_back(archive->entryName(i).value_or("(unreadable)"));
  }
  EXPECT_EQ(read, names);
}

// A directory of millions of records, or of names of 64 KiB each, must not
// be kept in memory: an archive keeps a few dozen bytes per entry and reads
// each name again from where it is stored. The layouts put names where a
// reader going wrong would show it: across the edge of the directory's
// read window, behind ZIP64 fields, empty, and at the longest.
TEST(ZipArchive, KeepsAFewBytesPerEntryAndReadsEachNameWhereItIsStored) {
  static_assert(sizeof(core::ZipEntry) <= 48, "a few dozen bytes per entry");
  const auto named = [](std::size_t count, std::size_t length, bool zip64) {
    std::vector<ZipWriterEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = std::to_string(i) + "/";
      // The size is never set below the name's own length, so the number in front survives and
      // names stay distinct. For entry 12 and length 300 this gives "12/" followed by 297 times
      // the letter m.
      name.resize(std::max(length, name.size()), static_cast<char>('a' + i % 26));
      entries.push_back({.name = length == 0 ? "" : name, .data = {1, 2}, .zip64 = zip64});
    }
    return entries;
  };
  struct Layout {
    std::string what;
    std::vector<ZipWriterEntry> entries;
  };
  // 65,535 is the longest name the 16-bit length field allows; twenty of them make a directory of
  // more than 1.3 million bytes. Empty names test the opposite end, where a record is nothing but
  // its fixed part.
  const Layout layouts[] = {
      {"names of 65,535 bytes past the read window", named(20, 65535, false)},
      {"a thousand empty names", named(1000, 0, false)},
      {"names behind ZIP64 fields", named(50, 300, true)},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const common::Bytes zip = writeZip(layout.entries);
    TempDir dir;
    const std::string path = dir.write("layout.zip", zip);
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(fromFile ? "file" : "memory");
      auto archive = fromFile ? ZipArchive::openFile(path) : ZipArchive::openMemory(zip);
      ASSERT_TRUE(archive) << errorText(archive.error());
      ASSERT_EQ(archive->entries().size(), layout.entries.size());
      for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        // Names and contents are read in turn, so one kind of read must not disturb the position
        // of the other.
        auto name = archive->entryName(i);
        ASSERT_TRUE(name) << errorText(name.error());
        ASSERT_EQ(*name, layout.entries[i].name) << "entry " << i;
        auto reader = archive->openEntry(i);
        ASSERT_TRUE(reader) << errorText(reader.error());
        EXPECT_EQ(core::readAll(*reader), (common::Bytes{1, 2}));
      }
    }
  }
}

// An end record with the given fields and no comment of its own.
common::Bytes endRecordOf(std::uint16_t count, std::uint32_t size, std::uint32_t offset) {
  // An archive without entries is just its 22-byte end record, which makes it a ready template;
  // its fields then sit at their offsets from byte 0.
  common::Bytes record = writeZip({});
  patch16(record, 8, count);
  patch16(record, 10, count);
  patch32(record, 12, size);
  patch32(record, 16, offset);
  return record;
}

std::string textOf(const common::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

common::Bytes joined(common::Bytes front, const common::Bytes& back) {
  // The front part is taken by value, so a caller that builds up a long run of bytes can move it
  // in instead of copying it each time.
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Bytes that look like end records, in the archive's comment or after the
// archive. The end record is the one whose comment reaches the end of the
// file and whose directory reads, of several the one nearest the end;
// failing that, one whose comment ends before the end of the file.
TEST(ZipArchive, EndRecordIsTheOneWhoseDirectoryReads) {
  const common::Bytes sound = writeZip({leadingEntry()});
  const std::uint32_t directory = directoryOffset(sound);
  const auto withComment = [](const common::Bytes& comment) {
    return writeZip({leadingEntry()}, false, textOf(comment));
  };
  // Points at the local header: no directory there.
  const common::Bytes astray = endRecordOf(1, 46, 0);
  // A ZIP64 locator and end record, the locator pointing at the local header.
  const common::Bytes zip64Tail = [] {
    const common::Bytes empty = writeZip({}, true);
    // The last 42 bytes are the 20-byte locator and the 22-byte end record; the ZIP64 end record
    // in front is left out. In the empty archive it stood at offset 0, so the locator still says
    // 0.
    return common::Bytes(empty.end() - 42, empty.end());
  }();
  // A directory of its own in the comment, naming the leading entry's data.
  const common::Bytes ownDirectory = [&] {
    const common::Bytes record = testsupport::zipCentralRecord({.name = "in the comment"});
    // The comment begins right after the archive's own end record, so a directory at the start of
    // the comment lies at sound.size(): 50 bytes of entry, 55 of directory and 22 of end record
    // make 127.
    return joined(record, endRecordOf(1, static_cast<std::uint32_t>(record.size()),
                                      static_cast<std::uint32_t>(sound.size())));
  }();
  // Records nested in each other's comments, each naming the directory
  // with one entry too many: each reads all of it before it fails, and
  // together they would read it far more often than the file is long.
  const common::Bytes greedy = [&] {
    constexpr std::uint16_t kCount = 100;
    common::Bytes all;
    for (std::uint16_t i = 0; i < kCount; ++i) {
      common::Bytes record = endRecordOf(2, directorySize(sound), directory);
      // Offset 20 holds the comment's length. The first record gets 22 * 99 = 2178 and the last
      // gets 0, so the comment of each ends exactly at the end of the file and each one qualifies
      // as an end record.
      patch16(record, 20, static_cast<std::uint16_t>(22 * (kCount - 1 - i)));
      all = joined(std::move(all), record);
    }
    return all;
  }();
  struct Case {
    std::string what;
    common::Bytes zip;
    std::vector<std::string> names;
    std::string error = {};
  };
  // An empty archive's record at the end wins with no names at all, since a directory of zero
  // records reads without trouble. The hundred records end in an error although the archive's own
  // record, in front of them, names a sound directory.
  const Case cases[] = {
      {"a record in the comment, text after it",
       withComment(joined(bytesOf("before "), joined(writeZip({}), bytesOf(" after")))),
       {"first.txt"}},
      {"a record at the comment's end whose directory does not read",
       withComment(astray),
       {"first.txt"}},
      {"ZIP64 records at the comment's end that do not read",
       withComment(zip64Tail),
       {"first.txt"}},
      {"bytes appended after the archive",
       joined(sound, bytesOf(" trailing bytes")),
       {"first.txt"}},
      {"appended bytes holding a record whose directory does not read",
       joined(sound, joined(astray, bytesOf(" and more"))),
       {"first.txt"}},
      {"an empty archive's record at the comment's end", withComment(writeZip({})), {}},
      {"a record at the comment's end with a directory of its own",
       withComment(ownDirectory),
       {"in the comment"}},
      {"a hundred records that read the directory in vain",
       withComment(greedy),
       {},
       "damaged central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = openedAlike(c.zip, c.error);
    if (!archive) {
      continue;
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      names.push_back(archive->entryName(i).value_or("(unreadable)"));
    }
    EXPECT_EQ(names, c.names);
  }
}

// Old writers kept the count of more than 65,535 entries modulo 65,536 in
// the end record, with no ZIP64 records. The records are the truth when
// they fill the directory exactly and their number agrees with the count
// so kept; a ZIP64 count is never taken as wrapped.
TEST(ZipArchive, ReadsMoreThan65535EntriesWhoseCountWrapped) {
  const auto named = [](std::size_t count) {
    std::vector<ZipWriterEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
      entries[i].name = "many/" + std::to_string(i);
    }
    return entries;
  };
  // 70,000 - 65,536 = 4,464 is what the 16-bit count keeps of the true number.
  const common::Bytes wrapped = testsupport::writeZipWrappedCount(named(70'000));
  const common::Bytes zip64 = writeZip(named(70'000));
  // Where the ZIP64 end record keeps its two counts.
  const std::size_t zip64Counts = endRecord(zip64) - 20 - 56 + 24;
  struct Case {
    std::string what;
    common::Bytes zip;
    std::size_t entries;
    std::string error = {};
  };
  // 65,536 and 131,073 wrap to 0 and 1, where the count alone would suggest an empty archive or a
  // single entry. The refused cases change one thing each: the count, the directory's size, or the
  // ZIP64 count.
  const Case cases[] = {
      {"70,000 entries, counted as 4,464", wrapped, 70'000},
      {"65,536 entries, counted as none", testsupport::writeZipWrappedCount(named(65'536)), 65'536},
      {"131,073 entries, counted as one", testsupport::writeZipWrappedCount(named(131'073)),
       131'073},
      {"a count that disagrees modulo 65,536",
       patched(wrapped,
               [](auto& z) {
                 // One more than the 4,464 that would agree. Both copies are changed, so they
                 // still match each other.
                 patch16(z, endRecord(z) + 8, 4465);
                 patch16(z, endRecord(z) + 10, 4465);
               }),
       0, "damaged central directory"},
      {"records that do not fill the directory",
       patched(wrapped, [](auto& z) { patch32(z, endRecord(z) + 12, directorySize(z) + 1); }), 0,
       "damaged central directory"},
      {"a ZIP64 count of 4,464",
       patched(zip64,
               [zip64Counts](auto& z) {
                 // Writing the low four bytes is enough, as the upper half of each 8-byte count is
                 // already zero for 70,000 entries.
                 patch32(z, zip64Counts, 4464);
                 patch32(z, zip64Counts + 8, 4464);
               }),
       0, "damaged central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = openedAlike(c.zip, c.error);
    if (!archive) {
      continue;
    }
    ASSERT_EQ(archive->entries().size(), c.entries);
    EXPECT_EQ(archive->entryName(0), "many/0");
    EXPECT_EQ(archive->entryName(c.entries - 1), "many/" + std::to_string(c.entries - 1));
    // Opening the last entry shows that the record kept beyond the 16-bit limit also leads to its
    // own local header, and not just to the right name.
    auto last = archive->openEntry(c.entries - 1);
    ASSERT_TRUE(last) << errorText(last.error());
    EXPECT_EQ(core::readAll(*last), common::Bytes{});
  }
}

TEST(ZipEntryReader, FailsAtOnceWhenInflatingPastDeclaredSize) {
  const common::Bytes zeros(8 << 20, 0);
  auto zip = writeZip({{.name = "bomb", .data = zeros, .method = 8, .declaredSize = 1000}});
  auto archive = ZipArchive::openMemory(zip);
  ASSERT_TRUE(archive);
  auto reader = archive->openEntry(0);
  ASSERT_TRUE(reader);
  // The buffer has room for 4 MiB, far more than the 1000 bytes declared, so the declared size has
  // to be what stops the read. The very first call must fail instead of handing out the excess.
  common::Bytes buffer(4 << 20);
  auto got = reader->read(buffer);
  ASSERT_FALSE(got) << "handed out " << *got << " bytes";
  EXPECT_EQ(errorText(got.error()), "zip entry size mismatch");
}

TEST(ZipEntryReader, HugeDeclaredSizeIsNotAllocated) {
  // 2^50 bytes could never be allocated: a reader that trusted the field
  // would report "out of memory" (or die) instead of the mismatch.
  auto zip = writeZip({{.name = "liar", .data = kBig, .method = 8, .declaredSize = 1ull << 50},
                       {.name = "liar2", .data = kBig, .declaredSize = 1ull << 50}});
  auto archive = ZipArchive::openMemory(zip);
  ASSERT_TRUE(archive) << errorText(archive.error());
  // The first entry is deflated and the second stored, so neither way of reading may reserve
  // memory by the declared size.
  for (std::size_t i = 0; i < 2; ++i) {
    auto reader = archive->openEntry(i);
    ASSERT_TRUE(reader);
    auto content = core::readAll(*reader);
    ASSERT_FALSE(content);
    EXPECT_EQ(errorText(content.error()), "zip entry size mismatch");
  }
}

std::size_t openDescriptors() {
  // Listing the folder opens a descriptor of its own, which is counted too. It is there in every
  // count, so it cancels out when two counts are compared.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(ZipArchive, FileStaysOpenUntilArchiveAndReadersAreGone) {
  TempDir dir;
  const std::string path = dir.write("a.zip", writeZip({{.name = "a", .data = kBig, .method = 8}}));
  const std::size_t before = openDescriptors();
  std::optional<ZipArchive> archive;
  {
    auto opened = ZipArchive::openFile(path);
    ASSERT_TRUE(opened) << errorText(opened.error());
    // The archive moves out of the inner block, so that the optional is its one holder and reset()
    // below decides when it ends.
    archive.emplace(std::move(*opened));
  }
  auto opened = archive->openEntry(0);
  ASSERT_TRUE(opened);
  std::optional<ZipEntryReader> reader(std::move(*opened));
  // From here on the reader alone keeps the file open, which accounts for the one descriptor above
  // the starting count. Its content must still be complete.
  archive.reset();
  EXPECT_EQ(openDescriptors(), before + 1);
  auto content = core::readAll(*reader);
  ASSERT_TRUE(content) << errorText(content.error());
  EXPECT_EQ(*content, kBig);
  reader.reset();
  // The moved-from `opened` is still in scope at this point, so the count also shows that it holds
  // on to no descriptor.
  EXPECT_EQ(openDescriptors(), before);
}

TEST(ZipArchive, ReportsFileSystemErrors) {
  TempDir dir;
  const std::string folder = dir.path() + "/folder";
  std::filesystem::create_directory(folder);
  const std::string missing = dir.path() + "/missing.zip";

  auto fromFolder = ZipArchive::openFile(folder);
  ASSERT_FALSE(fromFolder);
  // Linux lets a folder be opened for reading, so this error is reported under "read", while the
  // absent file below is reported under "open".
  EXPECT_EQ(errorText(fromFolder.error()), "read " + folder + ": is a directory");

  auto fromNothing = ZipArchive::openFile(missing);
  ASSERT_FALSE(fromNothing);
  EXPECT_EQ(errorText(fromNothing.error()), "open " + missing + ": no such file or directory");
}

// A directory far larger than the reader's window, read from a file: only
// the first entry comes back, and a damaged last record still counts.
TEST(FirstZipEntry, ReadsAHugeDirectoryThroughAWindow) {
  std::vector<ZipWriterEntry> entries;
  for (int i = 0; i < 30'000; ++i) {
    entries.push_back({.name = "folder/" + std::string(40, 'n') + std::to_string(i)});
  }
  common::Bytes sound = writeZip(entries);
  common::Bytes damaged = sound;
  // The last directory record ends where the end record begins. Its 46 fixed bytes and a name of 7
  // + 40 + 5 characters put its start 98 bytes before that; flipping its first byte breaks the
  // signature.
  const std::size_t lastRecord = endRecord(damaged) - (46 + entries.back().name.size());
  damaged[lastRecord] ^= 0xFF;
  // The table holds pointers because each archive is several megabytes long and would otherwise be
  // copied into it.
  const std::pair<common::Bytes*, std::string> cases[] = {{&sound, ""},
                                                          {&damaged, "damaged central directory"}};
  TempDir dir;
  for (const auto& [zip, error] : cases) {
    SCOPED_TRACE(error);
    const std::string path = dir.write("big.zip", *zip);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Returning the first entry is not enough to succeed: the damaged record is the last of
    // 30,000, so the whole directory has to be walked before the answer is given.
    auto first = core::firstZipEntry(fd, path);
    ::close(fd);
    if (error.empty()) {
      ASSERT_TRUE(first && *first) << errorText(first.error());
      EXPECT_EQ((*first)->name, entries.front().name);
    } else {
      ASSERT_FALSE(first);
      EXPECT_EQ(errorText(first.error()), error);
      EXPECT_EQ(errorText(ZipArchive::openMemory(*zip).error()), error);
    }
  }
  // No entries is a valid outcome and not an error: the result succeeds and the optional inside it
  // is empty.
  auto none = core::firstZipEntry(writeZip({}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A bounded read keeps the start of the entry, and still reads and checks
// the rest, however long: a deflate bomb costs time, not memory.
TEST(ZipEntryReader, ReadAtMostKeepsThePrefixAndChecksTheRest) {
  const common::Bytes content = sampleContent(300'000);
  struct Case {
    std::size_t limit;
    // When empty, the writer puts in the correct CRC. The failing case uses 1, as a CRC of 0 would
    // not be checked for an entry without a descriptor.
    std::optional<std::uint32_t> crc;
    std::string error;
  };
  // The limits cover nothing, a part and the exact size. In the last row the mismatch shows only
  // after the entry has been read to its end, so even a prefix already collected must be withheld.
  const Case cases[] = {{0, {}, ""},
                        {1000, {}, ""},
                        {content.size(), {}, ""},
                        {1000, 1, "zip entry checksum mismatch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const common::Bytes zip = writeZip({{.name = "k", .data = content, .method = 8, .crc = c.crc}});
    auto archive = ZipArchive::openMemory(zip);
    ASSERT_TRUE(archive);
    auto reader = archive->openEntry(0);
    ASSERT_TRUE(reader);
    auto kept = core::readAtMost(*reader, c.limit);
    if (!c.error.empty()) {
      ASSERT_FALSE(kept);
      EXPECT_EQ(errorText(kept.error()), c.error);
      continue;
    }
    ASSERT_TRUE(kept) << errorText(kept.error());
    EXPECT_EQ(*kept, common::Bytes(content.begin(),
                                   content.begin() + static_cast<std::ptrdiff_t>(c.limit)));
  }
}

}  // namespace

namespace {

// A stored entry's bytes by range, outliving the archive, from any offset;
// what cannot be read that way fails with openEntry's texts.
TEST(ZipArchive, StoredContentReadsRangesOfAStoredEntry) {
  TempDir dir;
  const common::Bytes content = sampleContent(10000);
  // The small entry in front moves the stored data away from the start of the file, so offsets
  // counted from the file instead of the entry would return wrong bytes.
  const std::string path =
      dir.write("a.zip", writeZip({{.name = "pad", .data = bytesOf("xyz")},
                                   {.name = "stored", .data = content, .method = 0},
                                   {.name = "deflated", .data = content, .method = 8}}));
  auto archive = ZipArchive::openFile(path);
  ASSERT_TRUE(archive) << errorText(archive.error());
  auto read = archive->storedContent(1);
  ASSERT_TRUE(read) << errorText(read.error());
  const core::RangeReader reader = std::move(*read);
  // Assigning an error destroys the archive held until now, so the reads below depend on what the
  // range reader itself keeps.
  archive = common::fail("gone");

  struct Row {
    std::uint64_t offset;
    std::size_t length;
  };
  // The ranges cover the whole entry, its first and last byte, one that crosses byte 4096 (4095 to
  // 4111), and an empty one exactly at the end, which is allowed.
  for (const Row& row : {Row{0, 10000}, Row{0, 1}, Row{4095, 17}, Row{9999, 1}, Row{10000, 0}}) {
    SCOPED_TRACE(testing::Message() << row.offset << "+" << row.length);
    common::Bytes into(row.length);
    auto got = reader(row.offset, into);
    ASSERT_TRUE(got) << errorText(got.error());
    EXPECT_EQ(into, common::Bytes(
                        content.begin() + static_cast<std::ptrdiff_t>(row.offset),
                        content.begin() + static_cast<std::ptrdiff_t>(row.offset + row.length)));
  }
  common::Bytes past(2);
  // Byte 9999 exists but the next does not. The request is refused as a whole and not shortened to
  // the one byte available.
  auto beyond = reader(9999, past);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(errorText(beyond.error()), "read past the end of the zip entry");

  // The first archive was replaced by an error above, so the remaining checks need the file opened
  // again. Its valid indices are 0 to 2, which makes 3 the first one outside.
  auto again = ZipArchive::openFile(path);
  ASSERT_TRUE(again);
  auto deflated = again->storedContent(2);
  ASSERT_FALSE(deflated);
  EXPECT_EQ(errorText(deflated.error()), "unsupported compression method 8");
  auto outside = again->storedContent(3);
  ASSERT_FALSE(outside);
  EXPECT_EQ(errorText(outside.error()), "zip entry index out of range");
}

}  // namespace
