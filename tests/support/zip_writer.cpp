/*
 * Builds ZIP archives in memory, field by field, with sizes, checksums and flags that a test may
 * declare differently from the real data. Each entry is first worked out into a layout; the local
 * header, the data and any descriptor are written from it, and the central directory is written
 * from the same layouts once all entries are in. End records follow, in ZIP64 form where asked for
 * or needed. Single headers and end records can also be made alone, for archives whose content is
 * not held in memory.
 */
#include "tests/support/zip_writer.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kVersionDefault = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// Little-endian, low byte first; higher bits are dropped without an error. The wider writers build
// on it, so put32 of 0x04034b50 gives 50 4b 03 04.
void put16(common::Bytes& out, std::uint64_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(common::Bytes& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}

void put64(common::Bytes& out, std::uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

void putBytes(common::Bytes& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Everything both headers need, worked out once per entry.
struct EntryLayout {
  // Not owned: the entry must outlive the layout, as the headers read its name and method through
  // this pointer.
  const ZipWriterEntry* entry = nullptr;
  common::Bytes payload;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t offset = 0;
  std::uint16_t flags = 0;
  bool zip64 = false;
};

EntryLayout layOut(const ZipWriterEntry& entry, std::uint64_t offset) {
  EntryLayout l;
  l.entry = &entry;
  // Ready-made bytes win over the method and are written as they are; otherwise method 8 is
  // deflated and any other method stored unchanged.
  if (entry.rawCompressed) {
    l.payload = *entry.rawCompressed;
  } else if (entry.method == 8) {
    l.payload = deflateRaw(entry.data);
  } else {
    l.payload = entry.data;
  }
  // The CRC is that of the uncompressed data. Declared values replace the computed ones in the
  // headers only; the payload keeps its real length.
  l.crc = entry.crc.value_or(
      static_cast<std::uint32_t>(libdeflate_crc32(0, entry.data.data(), entry.data.size())));
  l.compressedSize = entry.declaredCompressedSize.value_or(l.payload.size());
  l.uncompressedSize = entry.declaredSize.value_or(entry.data.size());
  l.offset = offset;
  l.flags =
      static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? kFlagDataDescriptor : 0));
  // The limit itself counts, because 0xFFFFFFFF in a 32-bit field means that the value is in the
  // ZIP64 field: 0xFFFFFFFE still fits, 0xFFFFFFFF does not.
  l.zip64 =
      entry.zip64 || l.compressedSize >= kMax32 || l.uncompressedSize >= kMax32 || offset >= kMax32;
  return l;
}

void putCommonFields(common::Bytes& out, const EntryLayout& l) {
  put16(out, l.zip64 ? kVersionZip64 : kVersionDefault);
  put16(out, l.flags);
  put16(out, l.entry->method);
  put16(out, 0);     // time
  // The date holds years since 1980 from bit 9, the month from bit 5 and the day below: 0x21 is 1
  // << 5 | 1.
  put16(out, 0x21);  // date: 1980-01-01
}

void putLocalHeader(common::Bytes& out, const EntryLayout& l) {
  const bool descriptor = l.entry->dataDescriptor;
  put32(out, 0x04034b50);
  putCommonFields(out, l);
  // With a descriptor the CRC and sizes are zero here, since they follow the data; the central
  // header still carries them.
  put32(out, descriptor ? 0 : l.crc);
  put32(out, l.zip64 ? kMax32 : (descriptor ? 0 : l.compressedSize));
  put32(out, l.zip64 ? kMax32 : (descriptor ? 0 : l.uncompressedSize));
  put16(out, l.entry->name.size());
  // The extra field takes 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all. The length
  // written inside it, 16, leaves out the first four.
  put16(out, l.zip64 ? 20 : 0);
  putBytes(out, l.entry->name.data(), l.entry->name.size());
  if (l.zip64) {
    put16(out, 0x0001);
    put16(out, 16);
    // The uncompressed size comes first here, the reverse of the 32-bit fields above.
    put64(out, descriptor ? 0 : l.uncompressedSize);
    put64(out, descriptor ? 0 : l.compressedSize);
  }
}

void putDataDescriptor(common::Bytes& out, const EntryLayout& l) {
  // A raw descriptor is written as given, whatever the layout says; else the sizes take 8 bytes
  // each in a ZIP64 entry and 4 otherwise.
  const common::Bytes descriptor =
      l.entry->rawDescriptor.value_or(zipDataDescriptor({.crc = l.crc,
                                                         .compressedSize = l.compressedSize,
                                                         .uncompressedSize = l.uncompressedSize,
                                                         .wideSizes = l.zip64}));
  putBytes(out, descriptor.data(), descriptor.size());
}

void putCentralHeader(common::Bytes& out, const EntryLayout& l) {
  put32(out, 0x02014b50);
  put16(out, (3 << 8) | (l.zip64 ? kVersionZip64 : kVersionDefault));  // made by: Unix
  putCommonFields(out, l);
  put32(out, l.crc);
  put32(out, l.zip64 ? kMax32 : l.compressedSize);
  put32(out, l.zip64 ? kMax32 : l.uncompressedSize);
  put16(out, l.entry->name.size());
  // Four bytes of id and length, then 24 for two sizes and the offset, which the local header does
  // not have.
  put16(out, l.zip64 ? 28 : 0);
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, l.zip64 ? kMax32 : l.offset);
  putBytes(out, l.entry->name.data(), l.entry->name.size());
  if (l.zip64) {
    put16(out, 0x0001);
    put16(out, 24);
    put64(out, l.uncompressedSize);
    put64(out, l.compressedSize);
    put64(out, l.offset);
  }
}

// `recordOffset`: where in the archive this record starts.
void putZip64End(common::Bytes& out, std::uint64_t count, std::uint64_t directorySize,
                 std::uint64_t directoryOffset, std::uint64_t recordOffset) {
  put32(out, 0x06064b50);
  // Counts what follows this field: 2 + 2 + 4 + 4 bytes and four 8-byte numbers make 44.
  put64(out, 44);  // size of the rest of the record
  put16(out, (3 << 8) | kVersionZip64);
  put16(out, kVersionZip64);
  put32(out, 0);  // this disk
  put32(out, 0);  // disk with the directory
  put64(out, count);
  put64(out, count);
  put64(out, directorySize);
  put64(out, directoryOffset);
  // The locator, which a reader finds just before the end record and follows to the record above.
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, recordOffset);
  put32(out, 1);  // total disks
}

void putEndRecord(common::Bytes& out, bool zip64, std::uint64_t count, std::uint64_t directorySize,
                  std::uint64_t directoryOffset, const std::string& comment) {
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk with the directory
  // In ZIP64 form every count, size and offset here is all ones, sending the reader to the ZIP64
  // record.
  put16(out, zip64 ? kMax16 : count);
  put16(out, zip64 ? kMax16 : count);
  put32(out, zip64 ? kMax32 : directorySize);
  put32(out, zip64 ? kMax32 : directoryOffset);
  put16(out, comment.size());
  putBytes(out, comment.data(), comment.size());
}

// A stored ZIP64 entry of the given size and CRC, its content not held.
EntryLayout recordLayout(const ZipWriterEntry& entry, const ZipRecord& record) {
  EntryLayout l;
  l.entry = &entry;
  l.crc = record.crc;
  l.compressedSize = record.size;
  l.uncompressedSize = record.size;
  l.offset = record.offset;
  // Always ZIP64, so a header's length depends on the name alone: for "a.txt", 55 bytes locally
  // and 79 in the directory.
  l.zip64 = true;
  return l;
}

// The entries and the central directory, all but the end records.
struct ZipBody {
  common::Bytes bytes;
  std::uint64_t directoryOffset = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t count = 0;
};

ZipBody writeBody(const std::vector<ZipWriterEntry>& entries) {
  ZipBody body;
  common::Bytes& out = body.bytes;
  std::vector<EntryLayout> layouts;
  for (const ZipWriterEntry& entry : entries) {
    // The offset is the archive's size before the header is added, so the layout must come before
    // any write for this entry.
    EntryLayout l = layOut(entry, out.size());
    putLocalHeader(out, l);
    putBytes(out, l.payload.data(), l.payload.size());
    if (entry.dataDescriptor) {
      putDataDescriptor(out, l);
    }
    // The payload is in the archive now; dropping it avoids keeping a second copy of every entry
    // until the directory is written.
    l.payload = {};
    layouts.push_back(std::move(l));
  }
  body.directoryOffset = out.size();
  for (const EntryLayout& l : layouts) {
    putCentralHeader(out, l);
  }
  body.directorySize = out.size() - body.directoryOffset;
  body.count = layouts.size();
  return body;
}

}  // namespace

common::Bytes deflateRaw(common::ByteView data) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream without its header and checksum, as
  // ZIP entries hold it.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream.
  common::Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so zlib's state is freed on failure too.
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate failed");
  }
  return out;
}

common::Bytes writeZip(const std::vector<ZipWriterEntry>& entries, bool zip64End,
                       const std::string& comment) {
  if (comment.size() > kMax16) {
    throw std::invalid_argument("zip comment longer than 65535 bytes");
  }
  ZipBody body = writeBody(entries);
  // As with sizes, the marker value itself needs ZIP64: 65534 entries fit the plain record, 65535
  // do not.
  const bool zip64 = zip64End || body.count >= kMax16 || body.directorySize >= kMax32 ||
                     body.directoryOffset >= kMax32;
  if (zip64) {
    // The size is taken before the call appends anything, so it is where the ZIP64 record starts.
    putZip64End(body.bytes, body.count, body.directorySize, body.directoryOffset,
                body.bytes.size());
  }
  putEndRecord(body.bytes, zip64, body.count, body.directorySize, body.directoryOffset, comment);
  return std::move(body.bytes);
}

common::Bytes writeZipWrappedCount(const std::vector<ZipWriterEntry>& entries) {
  ZipBody body = writeBody(entries);
  // The count wraps at 65536 while the directory still lists every entry: 65537 entries are
  // recorded as 1.
  putEndRecord(body.bytes, false, body.count % (std::uint64_t{kMax16} + 1), body.directorySize,
               body.directoryOffset, {});
  return std::move(body.bytes);
}

common::Bytes zipDataDescriptor(const ZipDescriptor& descriptor) {
  common::Bytes out;
  if (descriptor.signature) {
    put32(out, 0x08074b50);
  }
  put32(out, descriptor.crc);
  if (descriptor.wideSizes) {
    // Compressed size first, unlike the ZIP64 extra field. With the signature the descriptor is 16
    // bytes, or 24 with wide sizes.
    put64(out, descriptor.compressedSize);
    put64(out, descriptor.uncompressedSize);
  } else {
    put32(out, descriptor.compressedSize);
    put32(out, descriptor.uncompressedSize);
  }
  return out;
}

ZipWriterEntry withDescriptor(ZipWriterEntry entry,
                              const std::function<void(ZipDescriptor&)>& change) {
  // Offset 0 will do, since a descriptor holds no offset. `change` starts from the values the
  // headers will declare, and its result is stored as the raw descriptor.
  const EntryLayout l = layOut(entry, 0);
  ZipDescriptor descriptor{
      .crc = l.crc, .compressedSize = l.compressedSize, .uncompressedSize = l.uncompressedSize};
  change(descriptor);
  entry.dataDescriptor = true;
  entry.rawDescriptor = zipDataDescriptor(descriptor);
  return entry;
}

common::Bytes zipLocalHeader(const ZipRecord& record) {
  const ZipWriterEntry entry{.name = record.name};
  common::Bytes out;
  putLocalHeader(out, recordLayout(entry, record));
  return out;
}

common::Bytes zipCentralRecord(const ZipRecord& record) {
  const ZipWriterEntry entry{.name = record.name};
  common::Bytes out;
  putCentralHeader(out, recordLayout(entry, record));
  return out;
}

common::Bytes zipEndRecords(std::uint64_t count, std::uint64_t directoryOffset,
                            std::uint64_t directorySize) {
  common::Bytes out;
  // The ZIP64 record is taken to start right where the directory ends. Note the argument order:
  // putZip64End and putEndRecord take the size before the offset, this function the offset first.
  putZip64End(out, count, directorySize, directoryOffset, directoryOffset + directorySize);
  putEndRecord(out, true, count, directorySize, directoryOffset, {});
  return out;
}

void writeFile(const std::string& path, common::ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "close " + path);
  }
}

}  // namespace testsupport
