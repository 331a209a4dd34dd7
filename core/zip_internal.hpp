// What the ZIP reader's three stages share: the byte source
// (zip_source.cpp), the directory (zip_directory.cpp) and the entry stream
// (zip_entry_stream.cpp). Private to the reader: the rest of the program
// sees zip_reader.hpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "core/error_texts.hpp"
#include "core/zip_reader.hpp"

namespace core {
namespace zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kMaxDataDescriptorSize = 24;  // signature, CRC-32, 8-byte sizes

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

inline constexpr std::uint16_t kMax16 = 0xFFFF;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// True when [offset, offset + length) lies inside [0, limit), without overflow.
inline bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

inline std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

inline common::Error outOfMemory() {
  return common::Error(std::string(kOutOfMemoryText));
}

// Runs `body`; an allocation that fails inside it becomes an error value.
template <class Body>
auto guardAllocation(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  } catch (const std::length_error&) {
    return std::unexpected(outOfMemory());
  }
}

}  // namespace zip

// The archive's bytes: a file read with pread, or a buffer owned by the
// caller. Shared by the archive and its entry readers, so the file stays
// open until the last of them is gone. A buffer may hold only the
// archive's last bytes, from `base` on: a read before them fails.
class ZipSource {
 public:
  ZipSource(common::UniqueFd fd, std::string path, std::uint64_t size, FileIdentity identity)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size), identity_(identity) {}
  explicit ZipSource(common::ByteView memory, std::uint64_t base = 0)
      : memory_(memory), base_(base), size_(base + memory.size()) {}

  std::uint64_t size() const { return size_; }
  // The file read, for a file source.
  const std::optional<FileIdentity>& identity() const { return identity_; }
  // Whether a read asked for bytes before the buffer's `base`.
  bool readBeforeBase() const { return readBeforeBase_; }

  // Fills out with the bytes at offset; the range must lie inside size().
  common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // The bytes at [offset, offset + length): a memory source hands out its
  // own bytes, a file source fills scratch (grown when too small).
  common::Result<common::ByteView> fetch(std::uint64_t offset, std::size_t length,
                                         common::Bytes& scratch) const;

 private:
  common::Result<void> readFile(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // False, or the error of a read before the buffer's base.
  common::Result<void> beforeBase(std::uint64_t offset) const;

  std::optional<common::UniqueFd> fd_;
  std::string path_;
  common::ByteView memory_;
  std::uint64_t base_ = 0;
  std::uint64_t size_ = 0;
  std::optional<FileIdentity> identity_;
  mutable bool readBeforeBase_ = false;
};

// Reads small pieces of a source that mostly come in ascending order (the
// names in the directory, the local headers one after the other) through a
// window of 64 KiB, so that a million of them cost a few hundred reads.
class ZipWindow {
 public:
  explicit ZipWindow(const ZipSource& source) : source_(source) {}

  // The bytes at [offset, offset + length); valid until the next call.
  common::Result<common::ByteView> fetch(std::uint64_t offset, std::size_t length);

 private:
  const ZipSource& source_;
  common::Bytes scratch_;
  common::ByteView view_;
  std::uint64_t start_ = 0;
};

namespace zip {

// Every entry of the archive in directory order, checked as ZipArchive
// promises: the directory whole, no entry overlapping another.
common::Result<std::vector<ZipEntry>> readEntries(const ZipSource& source);
// The first entry, the rest of the directory checked but not kept.
common::Result<std::optional<NamedZipEntry>> readFirstEntry(const ZipSource& source);

}  // namespace zip
}  // namespace core
