// Writes a ZIP archive of stored entries front to back, for content that
// arrives in pieces and may be far larger than memory. The local header is
// written first with room for the sizes and CRC-32, and filled in once the
// entry ends, so no data descriptor is needed. ZIP64 records appear only
// where a value does not fit its field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace seal {

// Where the archive goes: appended to in order, with earlier bytes
// rewritten in place to fill in a local header.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual common::Result<void> append(common::ByteView bytes) = 0;
  virtual common::Result<void> overwrite(std::uint64_t offset, common::ByteView bytes) = 0;
};

// When a value takes ZIP64 records. The defaults are the format's own
// limits; smaller ones let a test reach the ZIP64 path with small files.
struct ZipLimits {
  std::uint64_t largeValue = 0xffffffff;  // sizes and offsets from this on
  std::uint64_t manyEntries = 0xffff;     // entry counts from this on
};

class ZipStreamWriter {
 public:
  explicit ZipStreamWriter(ZipSink& sink, ZipLimits limits = {});
  ZipStreamWriter(const ZipStreamWriter&) = delete;
  ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

  // Starts a stored entry. `expectedSize` decides whether its local header
  // carries ZIP64 sizes; an entry that then grows past the limit without
  // them is refused when it ends.
  common::Result<void> beginEntry(std::string_view name, std::uint64_t expectedSize);
  common::Result<void> write(common::ByteView bytes);
  common::Result<void> endEntry();

  // A whole entry in one call; its local header is written complete, so
  // the sink is never asked to go back for it.
  common::Result<void> addEntry(std::string_view name, common::ByteView content);

  // The central directory and the end records. Nothing may follow.
  common::Result<void> finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool localZip64 = false;
    bool headerComplete = false;
  };

  common::Result<void> startEntry(std::string_view name, std::uint64_t size,
                                  std::optional<std::uint32_t> knownCrc);
  bool large(std::uint64_t value) const { return value >= limits_.largeValue; }
  // An entry's record in the central directory, with its ZIP64 extra field
  // where a value does not fit.
  common::Bytes centralRecord(const Entry& entry) const;
  common::Result<void> append(common::ByteView bytes);

  ZipSink& sink_;
  ZipLimits limits_;
  std::vector<Entry> entries_;
  std::uint64_t position_ = 0;
  bool open_ = false;
  bool finished_ = false;
};

}  // namespace seal
