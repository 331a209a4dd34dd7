// A tiny ZIP writer for test fixtures. Every field a reader checks can be
// set on purpose, so sound archives and precisely broken ones come from the
// same few lines:
//
//   auto zip = testsupport::writeZip({{.name = "a.txt", .data = bytes, .method = 8}});
//   auto bad = testsupport::writeZip({{.name = "a", .data = bytes, .crc = 1}});
//
// Entries are written in the order given, each as local header, data,
// optional data descriptor; then the central directory, the optional ZIP64
// end record and locator, and the end record with the comment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace testsupport {

struct ZipWriterEntry {
  std::string name{};    // written byte for byte
  common::Bytes data{};  // the content, before compression
  // 0 stores data, 8 deflates it with zlib; any other value stores data
  // as is under that method number (or rawCompressed, when set).
  std::uint16_t method = 0;
  std::optional<std::uint32_t> crc{};           // default: CRC-32 of data
  std::optional<std::uint64_t> declaredSize{};  // uncompressed size; default: data.size()
  // The compressed size written in the headers; default: the real length.
  std::optional<std::uint64_t> declaredCompressedSize{};
  // Sets flag bit 3: the local header's CRC and sizes are 0 and a data
  // descriptor with the real values follows the data.
  bool dataDescriptor = false;
  // ZIP64 extra fields in both headers, with the 32-bit size and offset
  // fields set to 0xFFFFFFFF, even when the values would fit. Values that do
  // not fit in 32 bits turn this on by themselves.
  bool zip64 = false;
  std::optional<common::Bytes> rawCompressed{};  // written as the entry's data
  std::uint16_t flags = 0;                       // more flag bits, e.g. 1 (encrypted)
  // Written in place of the data descriptor, when dataDescriptor is set.
  std::optional<common::Bytes> rawDescriptor{};
};

// A data descriptor in the forms writers make: with or without its
// signature, the sizes in 4 bytes or in 8 (ZIP64).
struct ZipDescriptor {
  bool signature = true;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  bool wideSizes = false;
};
common::Bytes zipDataDescriptor(const ZipDescriptor& descriptor);
// `entry` with a data descriptor after its data that agrees with the
// directory (signature, CRC-32, sizes in 4 bytes), then changed by `change`.
ZipWriterEntry withDescriptor(ZipWriterEntry entry,
                              const std::function<void(ZipDescriptor&)>& change);

// The archive's bytes. zip64End adds a ZIP64 end record and locator and
// sets the end record's counts, size and offset to their maximum values.
common::Bytes writeZip(const std::vector<ZipWriterEntry>& entries, bool zip64End = false,
                       const std::string& comment = {});
// As old writers made archives of more than 65,535 entries: no ZIP64
// records, the end record's counts kept modulo 65,536.
common::Bytes writeZipWrappedCount(const std::vector<ZipWriterEntry>& entries);

// The records around a stored entry whose content the caller writes itself:
// for archives too large to hold, or whose records share their data. They
// always carry ZIP64 fields.
struct ZipRecord {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;    // of the content, stored as it is
  std::uint64_t offset = 0;  // of the entry's local header
};
common::Bytes zipLocalHeader(const ZipRecord& record);
common::Bytes zipCentralRecord(const ZipRecord& record);
// The ZIP64 end record with its locator, then the end record, for a
// directory of `count` records that ends where these start.
common::Bytes zipEndRecords(std::uint64_t count, std::uint64_t directoryOffset,
                            std::uint64_t directorySize);

// Raw deflate (no zlib header), as ZIP stores method 8.
common::Bytes deflateRaw(common::ByteView data);

// Creates or truncates the file and writes bytes to it; throws
// std::system_error on failure.
void writeFile(const std::string& path, common::ByteView bytes);

}  // namespace testsupport
