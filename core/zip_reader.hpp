// A small ZIP reader: end record, ZIP64 records and central directory, over
// a file (read with pread, never loaded whole) or over a caller's buffer.
// Entries are stored (0) or deflated (8); any other method is refused when
// the entry is opened. Names are read byte for byte as stored. The reader's
// three stages each have a file of their own: the byte source
// (zip_source.cpp), the directory (zip_directory.cpp) and the entry stream
// (zip_entry_stream.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "core/file_identity.hpp"
#include "core/sliced_stream.hpp"

namespace core {

// What an archive keeps of each entry: a few dozen bytes, whatever its
// name. A directory may hold millions of records or names of 64 KiB, so
// the name stays where it is stored and is read again when asked for.
struct ZipEntry {
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t nameOffset = 0;  // where the name lies in the archive
  std::uint32_t crc32 = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
};

// One entry with its name, as stored, no character set conversion.
struct NamedZipEntry {
  ZipEntry entry;
  std::string name;
};

class ZipSource;  // where the archive's bytes come from (file or memory)
class ZipWindow;  // small reads in ascending order, through one larger one

// Streams one entry's content. Size and CRC-32 are checked when the end is
// reached, and so is a data descriptor that follows the data, so a read
// that returns 0 has seen a sound entry.
class ZipEntryReader {
 public:
  ~ZipEntryReader();
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;

  // Fills up to out.size() bytes; returns 0 at the end of the entry. An
  // empty out is refused (0 would read as the end). Once a read has failed,
  // every later read returns the same error.
  common::Result<std::size_t> read(std::span<std::uint8_t> out);

  // The declared uncompressed size (checked at the end, not trusted before).
  std::uint64_t declaredSize() const;
  // What a caller may allocate up front for the content: the declared size,
  // cut down to what the compressed data can plausibly yield, so a lying
  // size field costs little.
  std::uint64_t reserveHint() const;

  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Entries whose bytes overlap each other or the central directory are
  // refused. Only a regular file can be read at random as an archive needs:
  // anything else is refused with "open PATH: not a regular file". The file
  // stays open, owned by the archive, until the archive is gone.
  static common::Result<ZipArchive> openFile(const std::string& path);
  // The bytes are not copied: they must outlive the archive and its readers.
  static common::Result<ZipArchive> openMemory(common::ByteView bytes);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The file read, for an archive opened from a file.
  std::optional<FileIdentity> fileIdentity() const;
  // The entry's name, read from the directory again.
  common::Result<std::string> entryName(std::size_t index) const;
  common::Result<ZipEntryReader> openEntry(std::size_t index) const;
  // Random access to a stored entry's bytes as they lie in the archive, for
  // passes over it on several threads; nothing is checked but the local
  // header, with openEntry's texts. The reader keeps the archive's bytes
  // alive and may be called from any thread.
  common::Result<RangeReader> storedContent(std::size_t index) const;
  // The checks at an entry's end for a CRC-32 reckoned apart from its
  // reader, over storedContent: "zip entry checksum mismatch" unless it
  // agrees with the one recorded and, when a data descriptor follows the
  // data, the descriptor agrees with the directory.
  common::Result<void> checkChecksum(std::size_t index, std::uint32_t crc) const;

 private:
  ZipArchive(std::shared_ptr<const ZipSource> source, std::vector<ZipEntry> entries);
  std::shared_ptr<const ZipSource> source_;
  std::vector<ZipEntry> entries_;
  // Names are asked for in directory order: they come through a window.
  struct NameWindow;
  std::shared_ptr<NameWindow> names_;
};

// The first entry in directory order, or nothing for an archive without
// entries. The whole central directory is checked as ZipArchive checks it,
// but no other entry is kept, so a huge directory costs no memory; entries
// are not located, as they are not opened. The descriptor is read with
// pread and stays the caller's; the bytes are not copied.
common::Result<std::optional<NamedZipEntry>> firstZipEntry(int fd, const std::string& name);
common::Result<std::optional<NamedZipEntry>> firstZipEntry(common::ByteView bytes);
// The same for an archive of which only the last bytes are at hand: `tail`
// holds its bytes from `offset` to its end. Nothing when finding the first
// entry needs bytes before the tail.
std::optional<common::Result<std::optional<NamedZipEntry>>> firstZipEntryInTail(
    common::ByteView tail, std::uint64_t offset);

// Reads an entry to its end into one buffer. Growth follows the bytes that
// actually arrive, never the declared size alone.
common::Result<common::Bytes> readAll(ZipEntryReader& reader);
// Room for reading content that is not kept, made once for a whole scan of
// entries and never filled with zeros: what is read into it is thrown away.
class DrainBuffer {
 public:
  DrainBuffer();
  std::span<std::uint8_t> room() const { return {bytes_.get(), kSize}; }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 20;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Reads an entry to its end like readAll, keeping only its first `limit`
// bytes: the size and CRC checks still cover all of it.
common::Result<common::Bytes> readAtMost(ZipEntryReader& reader, std::size_t limit,
                                         DrainBuffer& buffer);
common::Result<common::Bytes> readAtMost(ZipEntryReader& reader, std::size_t limit);
// Reads an entry to its end, keeping nothing, so its errors still count.
common::Result<void> drain(ZipEntryReader& reader, DrainBuffer& buffer);
common::Result<void> drain(ZipEntryReader& reader);

}  // namespace core
