#include "seal/zip_stream_writer.hpp"

#include <libdeflate.h>

#include <limits>

namespace seal {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionPlain = 20;
// Made on Unix, so that the external attributes below read as a mode.
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint32_t kRegularFileMode = 0100644;
// 1980-01-01 00:00, the earliest time ZIP can say: the format gives the
// entries' times no meaning, and a fixed one tells nothing about the sender.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kMax32 = 0xffffffff;
constexpr std::uint16_t kMax16 = 0xffff;

class Record {
 public:
  void u16(std::uint64_t value) { put(value, 2); }
  void u32(std::uint64_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
  const common::Bytes& bytes() const { return bytes_; }

 private:
  void put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  common::Bytes bytes_;
};

// The ZIP64 end record, at `at`, and its locator, which points at it.
common::Bytes zip64EndRecords(std::uint64_t at, std::uint64_t count, std::uint64_t directorySize,
                              std::uint64_t directoryOffset) {
  Record endRecord;
  endRecord.u32(kZip64EndSignature);
  endRecord.u64(44);  // the size of what follows this field
  endRecord.u16(kMadeOnUnix | kVersionZip64);
  endRecord.u16(kVersionZip64);
  endRecord.u32(0);
  endRecord.u32(0);
  endRecord.u64(count);
  endRecord.u64(count);
  endRecord.u64(directorySize);
  endRecord.u64(directoryOffset);
  Record locator;
  locator.u32(kZip64LocatorSignature);
  locator.u32(0);
  locator.u64(at);
  locator.u32(1);
  common::Bytes both = endRecord.bytes();
  both.insert(both.end(), locator.bytes().begin(), locator.bytes().end());
  return both;
}

}  // namespace

ZipStreamWriter::ZipStreamWriter(ZipSink& sink, ZipLimits limits) : sink_(sink), limits_(limits) {}

common::Result<void> ZipStreamWriter::append(common::ByteView bytes) {
  if (auto done = sink_.append(bytes); !done) {
    return done;
  }
  position_ += bytes.size();
  return {};
}

common::Result<void> ZipStreamWriter::beginEntry(std::string_view name,
                                                 std::uint64_t expectedSize) {
  return startEntry(name, expectedSize, std::nullopt);
}

common::Result<void> ZipStreamWriter::startEntry(std::string_view name, std::uint64_t size,
                                                 std::optional<std::uint32_t> knownCrc) {
  if (open_ || finished_) {
    return common::fail("zip entry started out of turn");
  }
  if (name.size() > kMax16) {
    return common::fail("zip entry name too long");
  }
  Entry entry{.name = std::string(name),
              .offset = position_,
              .localZip64 = large(size),
              .headerComplete = knownCrc.has_value()};
  // A streamed entry's sizes and CRC-32 are zero for now; endEntry fills
  // them in. A whole one's are known and written at once.
  const std::uint32_t crc = knownCrc.value_or(0);
  const std::uint64_t written = knownCrc ? size : 0;
  Record header;
  header.u32(kLocalSignature);
  header.u16(entry.localZip64 ? kVersionZip64 : kVersionPlain);
  header.u16(0);  // flags
  header.u16(0);  // stored
  header.u16(kDosTime);
  header.u16(kDosDate);
  header.u32(crc);
  header.u32(entry.localZip64 ? kMax32 : written);
  header.u32(entry.localZip64 ? kMax32 : written);
  header.u16(name.size());
  header.u16(entry.localZip64 ? 20 : 0);
  header.text(name);
  if (entry.localZip64) {
    header.u16(kZip64ExtraId);
    header.u16(16);
    header.u64(written);
    header.u64(written);
  }
  if (auto done = append(header.bytes()); !done) {
    return done;
  }
  entries_.push_back(std::move(entry));
  open_ = true;
  return {};
}

common::Result<void> ZipStreamWriter::write(common::ByteView bytes) {
  if (!open_) {
    return common::fail("zip entry written out of turn");
  }
  Entry& entry = entries_.back();
  // libdeflate_crc32 takes a size_t, so any piece goes in one call.
  entry.crc = libdeflate_crc32(entry.crc, bytes.data(), bytes.size());
  entry.size += bytes.size();
  return append(bytes);
}

common::Result<void> ZipStreamWriter::endEntry() {
  if (!open_) {
    return common::fail("zip entry ended out of turn");
  }
  open_ = false;
  const Entry& entry = entries_.back();
  if (large(entry.size) && !entry.localZip64) {
    return common::fail("zip entry grew past the size its header allows");
  }
  if (entry.headerComplete) {
    return {};
  }
  Record fill;
  fill.u32(entry.crc);
  if (entry.localZip64) {
    fill.u32(kMax32);
    fill.u32(kMax32);
  } else {
    fill.u32(entry.size);
    fill.u32(entry.size);
  }
  if (auto done = sink_.overwrite(entry.offset + 14, fill.bytes()); !done) {
    return done;
  }
  if (entry.localZip64) {
    Record sizes;
    sizes.u64(entry.size);
    sizes.u64(entry.size);
    const std::uint64_t at = entry.offset + kLocalHeaderSize + entry.name.size() + 4;
    if (auto done = sink_.overwrite(at, sizes.bytes()); !done) {
      return done;
    }
  }
  return {};
}

common::Result<void> ZipStreamWriter::addEntry(std::string_view name, common::ByteView content) {
  const std::uint32_t crc = libdeflate_crc32(0, content.data(), content.size());
  if (auto done = startEntry(name, content.size(), crc); !done) {
    return done;
  }
  if (auto done = write(content); !done) {
    return done;
  }
  return endEntry();
}

common::Bytes ZipStreamWriter::centralRecord(const Entry& entry) const {
  const bool bigSize = large(entry.size);
  const bool bigOffset = large(entry.offset);
  Record extra;
  // The ZIP64 extra holds exactly the values whose fields say 0xffffffff,
  // in this order.
  if (bigSize) {
    extra.u64(entry.size);
    extra.u64(entry.size);
  }
  if (bigOffset) {
    extra.u64(entry.offset);
  }
  const bool zip64 = bigSize || bigOffset;
  Record record;
  record.u32(kCentralSignature);
  record.u16(kMadeOnUnix | (zip64 ? kVersionZip64 : kVersionPlain));
  record.u16(zip64 ? kVersionZip64 : kVersionPlain);
  record.u16(0);
  record.u16(0);
  record.u16(kDosTime);
  record.u16(kDosDate);
  record.u32(entry.crc);
  record.u32(bigSize ? kMax32 : entry.size);
  record.u32(bigSize ? kMax32 : entry.size);
  record.u16(entry.name.size());
  record.u16(zip64 ? extra.bytes().size() + 4 : 0);
  record.u16(0);  // comment
  record.u16(0);  // disk
  record.u16(0);  // internal attributes
  record.u32(kRegularFileMode << 16);
  record.u32(bigOffset ? kMax32 : entry.offset);
  record.text(entry.name);
  if (zip64) {
    record.u16(kZip64ExtraId);
    record.u16(extra.bytes().size());
  }
  common::Bytes all = record.bytes();
  all.insert(all.end(), extra.bytes().begin(), extra.bytes().end());
  return all;
}

common::Result<void> ZipStreamWriter::finish() {
  if (open_ || finished_) {
    return common::fail("zip archive finished out of turn");
  }
  finished_ = true;
  const std::uint64_t directoryOffset = position_;
  for (const Entry& entry : entries_) {
    if (auto done = append(centralRecord(entry)); !done) {
      return done;
    }
  }
  const std::uint64_t count = entries_.size();
  const std::uint64_t directorySize = position_ - directoryOffset;
  const bool manyEntries = count >= limits_.manyEntries;
  const bool bigSize = large(directorySize);
  const bool bigOffset = large(directoryOffset);
  if (manyEntries || bigSize || bigOffset) {
    if (auto done = append(zip64EndRecords(position_, count, directorySize, directoryOffset));
        !done) {
      return done;
    }
  }
  // A field that overflows says so with its maximum, which sends a reader
  // to the ZIP64 end record.
  Record end;
  end.u32(kEndSignature);
  end.u16(0);
  end.u16(0);
  end.u16(manyEntries ? kMax16 : count);
  end.u16(manyEntries ? kMax16 : count);
  end.u32(bigSize ? kMax32 : directorySize);
  end.u32(bigOffset ? kMax32 : directoryOffset);
  end.u16(0);
  return append(end.bytes());
}

}  // namespace seal
