#include "backend/core/zip_reader.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/unique_fd.hpp"

namespace backend {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// Compressed input is fetched in chunks of this size: big enough that the
// per-call overhead vanishes, small enough to stay in cache next to zlib's
// window.
constexpr std::size_t kInflateChunk = 256 * 1024;
// pread moves at most about 2 GiB per call on Linux; keep each call below it.
constexpr std::size_t kMaxPread = std::size_t{1} << 30;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// What readAll reserves for a deflated entry before bytes arrive: a multiple
// of the compressed length, so a lying size field costs little.
constexpr std::uint64_t kDeflateReserveRatio = 4;
constexpr std::uint64_t kMinReserve = 1 << 20;
constexpr std::size_t kDrainBufferSize = 1 << 20;

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// True when [offset, offset + length) lies inside [0, limit), without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

common::Error outOfMemory() {
  return common::Error("out of memory");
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

using common::UniqueFd;

}  // namespace

// The archive's bytes: a file read with pread, or a buffer owned by the
// caller. Shared by the archive and its entry readers, so the file stays
// open until the last of them is gone.
class ZipSource {
 public:
  ZipSource(UniqueFd fd, std::string path, std::uint64_t size)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size) {}
  explicit ZipSource(common::ByteView memory) : memory_(memory), size_(memory.size()) {}

  std::uint64_t size() const { return size_; }

  // Fills out with the bytes at offset; the range must lie inside size().
  common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!fits(offset, out.size(), size_)) {
      return common::fail("read past the end of the zip file");
    }
    if (!fd_) {
      if (!out.empty()) {
        std::memcpy(out.data(), memory_.data() + offset, out.size());
      }
      return {};
    }
    return readFile(offset, out);
  }

  // The bytes at [offset, offset + length): a memory source hands out its
  // own bytes, a file source fills scratch (grown when too small).
  common::Result<common::ByteView> fetch(std::uint64_t offset, std::size_t length,
                                         common::Bytes& scratch) const {
    if (!fits(offset, length, size_)) {
      return common::fail("read past the end of the zip file");
    }
    if (!fd_) {
      return memory_.subspan(offset, length);
    }
    if (auto grown = guardAllocation([&]() -> common::Result<void> {
          if (scratch.size() < length) {
            scratch.resize(length);
          }
          return {};
        });
        !grown) {
      return std::unexpected(grown.error());
    }
    std::span<std::uint8_t> out(scratch.data(), length);
    if (auto done = readFile(offset, out); !done) {
      return std::unexpected(done.error());
    }
    return common::ByteView(out);
  }

 private:
  common::Result<void> readFile(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
      const std::size_t want = std::min(out.size(), kMaxPread);
      const ssize_t got = ::pread(fd_->get(), out.data(), want, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(common::systemError("read", path_, errno));
      }
      if (got == 0) {
        // The file shrank after it was opened.
        return common::fail("read " + path_ + ": unexpected end of file");
      }
      out = out.subspan(static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  std::optional<UniqueFd> fd_;
  std::string path_;
  common::ByteView memory_;
  std::uint64_t size_ = 0;
};

namespace {

struct DirectoryLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// Where the end record starts in tail, or nothing. The comment may itself
// hold the signature, so a record whose comment runs exactly to the end of
// the file is preferred: it is the one a writer put there. Failing that, the
// last candidate whose comment fits in the file is taken, which keeps
// archives with a few bytes appended after them readable.
std::optional<std::size_t> locateEndRecord(common::ByteView tail) {
  std::optional<std::size_t> fallback;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le32(tail.data() + i) != kEndSignature) {
      continue;
    }
    const std::size_t end = i + kEndSize + le16(tail.data() + i + 20);
    if (end == tail.size()) {
      return i;
    }
    if (end < tail.size() && !fallback) {
      fallback = i;
    }
  }
  return fallback;
}

common::Result<DirectoryLocation> readZip64End(const ZipSource& source, std::uint64_t endOffset) {
  std::uint8_t locator[kZip64LocatorSize];
  if (endOffset < kZip64LocatorSize) {
    return common::fail("damaged zip64 end record");
  }
  const std::uint64_t locatorOffset = endOffset - kZip64LocatorSize;
  if (auto done = source.read(locatorOffset, locator); !done) {
    return std::unexpected(done.error());
  }
  if (le32(locator) != kZip64LocatorSignature) {
    return common::fail("damaged zip64 end record");
  }
  const std::uint64_t recordOffset = le64(locator + 8);
  if (!fits(recordOffset, kZip64EndSize, locatorOffset)) {
    return common::fail("damaged zip64 end record");
  }
  std::uint8_t record[kZip64EndSize];
  if (auto done = source.read(recordOffset, record); !done) {
    return std::unexpected(done.error());
  }
  if (le32(record) != kZip64EndSignature) {
    return common::fail("damaged zip64 end record");
  }
  return DirectoryLocation{
      .offset = le64(record + 48), .size = le64(record + 40), .count = le64(record + 32)};
}

common::Result<DirectoryLocation> findDirectory(const ZipSource& source) {
  if (source.size() < kEndSize) {
    return common::fail("not a valid zip file");
  }
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kEndSize + kMaxCommentSize));
  const std::uint64_t tailOffset = source.size() - tailSize;
  common::Bytes scratch;
  const auto tail = source.fetch(tailOffset, tailSize, scratch);
  if (!tail) {
    return std::unexpected(tail.error());
  }
  const auto at = locateEndRecord(*tail);
  if (!at) {
    return common::fail("not a valid zip file");
  }
  const std::uint8_t* end = tail->data() + *at;
  const bool zip64 = le16(end + 4) == kMax16 || le16(end + 6) == kMax16 ||
                     le16(end + 8) == kMax16 || le16(end + 10) == kMax16 ||
                     le32(end + 12) == kMax32 || le32(end + 16) == kMax32;
  const std::uint64_t endOffset = tailOffset + *at;
  // A writer may fill a field to its maximum without needing ZIP64 (65535
  // entries exactly); only a locator in front of the end record says so.
  if (zip64 && endOffset >= kZip64LocatorSize) {
    std::uint8_t signature[4];
    if (auto done = source.read(endOffset - kZip64LocatorSize, signature); !done) {
      return std::unexpected(done.error());
    }
    if (le32(signature) == kZip64LocatorSignature) {
      return readZip64End(source, endOffset);
    }
  }
  return DirectoryLocation{
      .offset = le32(end + 16), .size = le32(end + 12), .count = le16(end + 10)};
}

// Replaces the 32-bit fields that are at their maximum with their ZIP64
// values. Without a ZIP64 field the 32-bit values stand: they are checked
// against the file and the data later anyway.
common::Result<void> applyZip64Extra(common::ByteView extra, ZipEntry& entry) {
  const bool needUncompressed = entry.uncompressedSize == kMax32;
  const bool needCompressed = entry.compressedSize == kMax32;
  const bool needOffset = entry.localHeaderOffset == kMax32;
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra.data());
    const std::size_t length = le16(extra.data() + 2);
    if (length > extra.size() - 4) {
      break;  // extra fields play no other part, so a cut one is passed over
    }
    common::ByteView body = extra.subspan(4, length);
    if (id == kZip64ExtraId) {
      const auto take = [&body](std::uint64_t& field) {
        if (body.size() < 8) {
          return false;
        }
        field = le64(body.data());
        body = body.subspan(8);
        return true;
      };
      if ((needUncompressed && !take(entry.uncompressedSize)) ||
          (needCompressed && !take(entry.compressedSize)) ||
          (needOffset && !take(entry.localHeaderOffset))) {
        return common::fail("damaged central directory");
      }
      return {};
    }
    extra = extra.subspan(4 + length);
  }
  return {};
}

// The central directory's records one after the other, read through a
// window of the source so that a directory of any size costs no more memory
// than its largest record. `take` gets each entry in directory order.
template <class Take>
common::Result<void> walkDirectory(const ZipSource& source, const DirectoryLocation& location,
                                   Take&& take) {
  if (!fits(location.offset, location.size, source.size())) {
    return common::fail("damaged central directory");
  }
  constexpr std::size_t kWindow = std::size_t{1} << 20;
  common::Bytes scratch;
  common::ByteView window;
  std::uint64_t windowStart = 0;
  std::uint64_t pos = 0;  // from the start of the directory
  // Makes the `length` bytes at pos visible in window; false when the
  // directory ends before them.
  const auto see = [&](std::size_t length) -> common::Result<bool> {
    if (location.size - pos < length) {
      return false;
    }
    if (pos >= windowStart && pos - windowStart + length <= window.size()) {
      return true;
    }
    const std::size_t fetch = static_cast<std::size_t>(
        std::min<std::uint64_t>(location.size - pos, std::max(kWindow, length)));
    auto fetched = source.fetch(location.offset + pos, fetch, scratch);
    if (!fetched) {
      return std::unexpected(fetched.error());
    }
    window = *fetched;
    windowStart = pos;
    return true;
  };
  const auto at = [&] { return window.data() + (pos - windowStart); };

  for (std::uint64_t i = 0; i < location.count; ++i) {
    auto header = see(kCentralHeaderSize);
    if (!header) {
      return std::unexpected(header.error());
    }
    if (!*header || le32(at()) != kCentralHeaderSignature) {
      return common::fail("damaged central directory");
    }
    const std::size_t nameLength = le16(at() + 28);
    const std::size_t extraLength = le16(at() + 30);
    const std::size_t commentLength = le16(at() + 32);
    const std::size_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
    auto record = see(recordSize);
    if (!record) {
      return std::unexpected(record.error());
    }
    if (!*record) {
      return common::fail("damaged central directory");
    }
    const std::uint8_t* h = at();
    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressedSize = le32(h + 20);
    entry.uncompressedSize = le32(h + 24);
    entry.localHeaderOffset = le32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
    const common::ByteView extra(h + kCentralHeaderSize + nameLength, extraLength);
    if (auto done = applyZip64Extra(extra, entry); !done) {
      return std::unexpected(done.error());
    }
    take(std::move(entry));
    pos += recordSize;
  }
  // More headers than the end record counts: the count disagrees.
  auto more = see(4);
  if (!more) {
    return std::unexpected(more.error());
  }
  if (*more && le32(at()) == kCentralHeaderSignature) {
    return common::fail("damaged central directory");
  }
  return {};
}

// Where each entry's local header and data lie, from its header to the end
// of its data. An entry whose header or data cannot be located counts only
// its header's fixed part: opening it fails later, in its turn.
common::Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> entryRanges(
    const ZipSource& source, const std::vector<ZipEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    const std::uint64_t start = entry.localHeaderOffset;
    std::uint64_t end = start + kLocalHeaderSize;
    std::uint8_t header[kLocalHeaderSize];
    if (fits(start, kLocalHeaderSize, source.size())) {
      if (auto done = source.read(start, header); !done) {
        return std::unexpected(done.error());
      }
      const std::uint64_t dataOffset =
          start + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
      if (le32(header) == kLocalHeaderSignature &&
          fits(dataOffset, entry.compressedSize, source.size())) {
        end = dataOffset + entry.compressedSize;
      }
    } else {
      continue;  // lies outside the file: nothing of it can overlap
    }
    ranges.emplace_back(start, end);
  }
  return ranges;
}

// Entries that share bytes with each other or with the central directory
// let a small file stand for any number of large ones (many records naming
// one deflate stream that inflates to gigabytes). No writer makes them.
common::Result<void> refuseOverlaps(const ZipSource& source, const DirectoryLocation& location,
                                    const std::vector<ZipEntry>& entries) {
  auto ranges = entryRanges(source, entries);
  if (!ranges) {
    return std::unexpected(ranges.error());
  }
  if (location.size > 0) {
    ranges->emplace_back(location.offset, location.offset + location.size);
  }
  std::sort(ranges->begin(), ranges->end());
  for (std::size_t i = 1; i < ranges->size(); ++i) {
    if ((*ranges)[i].first < (*ranges)[i - 1].second) {
      return common::fail("overlapping zip entries");
    }
  }
  return {};
}

common::Result<std::vector<ZipEntry>> readEntries(const ZipSource& source) {
  const auto location = findDirectory(source);
  if (!location) {
    return std::unexpected(location.error());
  }
  std::vector<ZipEntry> entries;
  // Neither field is checked yet: the file's size bounds what may be reserved.
  entries.reserve(std::min<std::uint64_t>(
      location->count, std::min(location->size, source.size()) / kCentralHeaderSize));
  if (auto walked = walkDirectory(
          source, *location, [&entries](ZipEntry&& entry) { entries.push_back(std::move(entry)); });
      !walked) {
    return std::unexpected(walked.error());
  }
  if (auto sound = refuseOverlaps(source, *location, entries); !sound) {
    return std::unexpected(sound.error());
  }
  return entries;
}

common::Result<std::optional<ZipEntry>> readFirstEntry(const ZipSource& source) {
  const auto location = findDirectory(source);
  if (!location) {
    return std::unexpected(location.error());
  }
  std::optional<ZipEntry> first;
  if (auto walked = walkDirectory(source, *location,
                                  [&first](ZipEntry&& entry) {
                                    if (!first) {
                                      first = std::move(entry);
                                    }
                                  });
      !walked) {
    return std::unexpected(walked.error());
  }
  return first;
}

}  // namespace

// zlib's stream keeps a pointer back to itself, so it stays where it was
// initialised: the inflater is neither copied nor moved.
class ZipInflater {
 public:
  ZipInflater() = default;
  ~ZipInflater() {
    if (ready_) {
      inflateEnd(&stream_);
    }
  }
  ZipInflater(const ZipInflater&) = delete;
  ZipInflater& operator=(const ZipInflater&) = delete;

  common::Result<void> init() {
    // Negative window bits: raw deflate, as ZIP stores it (no zlib header).
    const int rc = inflateInit2(&stream_, -MAX_WBITS);
    if (rc == Z_MEM_ERROR) {
      return std::unexpected(outOfMemory());
    }
    if (rc != Z_OK) {
      return common::fail("cannot start inflating zip entry");
    }
    ready_ = true;
    return {};
  }

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

struct ZipEntryReader::State {
  std::shared_ptr<const ZipSource> source;
  ZipEntry entry;
  std::uint64_t dataOffset = 0;
  std::uint64_t consumed = 0;  // compressed bytes taken from the source
  std::uint64_t produced = 0;  // content bytes handed out
  std::uint32_t crc = 0;
  bool dataEnded = false;  // no more content will come
  bool finished = false;   // the end checks passed
  std::optional<common::Error> failure;
  ZipInflater inflater;  // deflated entries only
  common::Bytes chunk;   // compressed input, for deflated entries in a file
};

namespace {

using State = ZipEntryReader::State;

// The most the caller may receive in this call: one byte more than the
// declared size allows, so an entry that runs long fails at once.
std::size_t allowedOutput(const State& s, std::size_t capacity) {
  const std::uint64_t room = s.entry.uncompressedSize - s.produced;
  return room >= capacity ? capacity : static_cast<std::size_t>(room + 1);
}

common::Result<std::size_t> readStored(State& s, std::span<std::uint8_t> out) {
  const std::uint64_t remaining = s.entry.compressedSize - s.consumed;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(allowedOutput(s, out.size()), remaining));
  if (length == 0) {
    s.dataEnded = true;
    return 0;
  }
  if (auto done = s.source->read(s.dataOffset + s.consumed, out.first(length)); !done) {
    return std::unexpected(done.error());
  }
  s.consumed += length;
  return length;
}

common::Result<void> refillInput(State& s) {
  z_stream& z = s.inflater.stream();
  const std::size_t length = static_cast<std::size_t>(
      std::min<std::uint64_t>(kInflateChunk, s.entry.compressedSize - s.consumed));
  const auto input = s.source->fetch(s.dataOffset + s.consumed, length, s.chunk);
  if (!input) {
    return std::unexpected(input.error());
  }
  // zlib takes a non-const pointer but only reads through it.
  z.next_in = const_cast<Bytef*>(input->data());
  z.avail_in = static_cast<uInt>(input->size());
  s.consumed += input->size();
  return {};
}

// A deflate stream may end before the compressed size is used up; the
// bytes after it are passed over, as the size and CRC checks still cover
// the content.
common::Result<std::size_t> readDeflated(State& s, std::span<std::uint8_t> out) {
  z_stream& z = s.inflater.stream();
  const std::size_t want = std::min<std::size_t>(allowedOutput(s, out.size()), UINT_MAX);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(want);
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      if (s.consumed == s.entry.compressedSize) {
        break;
      }
      if (auto done = refillInput(s); !done) {
        return std::unexpected(done.error());
      }
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.dataEnded = true;
      break;
    }
    if (rc == Z_MEM_ERROR) {
      return std::unexpected(outOfMemory());
    }
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
      return common::fail("damaged compressed data");
    }
  }
  const std::size_t got = want - z.avail_out;
  if (got == 0 && !s.dataEnded) {
    return common::fail("damaged compressed data");  // the stream needs more than the entry holds
  }
  return got;
}

common::Result<void> checkEnd(const State& s) {
  if (s.produced != s.entry.uncompressedSize) {
    return common::fail("zip entry size mismatch");
  }
  // A zero CRC field means "not recorded" unless a data descriptor carries
  // the real value.
  const bool checkCrc = s.entry.crc32 != 0 || (s.entry.flags & kFlagDataDescriptor) != 0;
  if (checkCrc && s.crc != s.entry.crc32) {
    return common::fail("zip entry checksum mismatch");
  }
  return {};
}

common::Result<std::size_t> readContent(State& s, std::span<std::uint8_t> out) {
  if (!s.dataEnded) {
    const auto got = s.entry.method == kMethodStored ? readStored(s, out) : readDeflated(s, out);
    if (!got) {
      return got;
    }
    if (*got > 0) {
      s.crc = static_cast<std::uint32_t>(libdeflate_crc32(s.crc, out.data(), *got));
      s.produced += *got;
      if (s.produced > s.entry.uncompressedSize) {
        return common::fail("zip entry size mismatch");
      }
      return got;
    }
  }
  if (auto done = checkEnd(s); !done) {
    return std::unexpected(done.error());
  }
  s.finished = true;
  return 0;
}

common::Result<std::uint64_t> locateData(const ZipSource& source, const ZipEntry& entry) {
  std::uint8_t header[kLocalHeaderSize];
  if (!fits(entry.localHeaderOffset, kLocalHeaderSize, source.size())) {
    return common::fail("damaged local header");
  }
  if (auto done = source.read(entry.localHeaderOffset, header); !done) {
    return std::unexpected(done.error());
  }
  if (le32(header) != kLocalHeaderSignature) {
    return common::fail("damaged local header");
  }
  const std::uint64_t dataOffset =
      entry.localHeaderOffset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
  if (!fits(dataOffset, entry.compressedSize, source.size())) {
    return common::fail("damaged local header");
  }
  return dataOffset;
}

}  // namespace

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::~ZipEntryReader() = default;
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;

common::Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  State& s = *state_;
  if (s.failure) {
    return std::unexpected(*s.failure);
  }
  if (s.finished) {
    return 0;
  }
  if (out.empty()) {
    return common::fail("zip entry read into an empty buffer");
  }
  auto got = readContent(s, out);
  if (!got) {
    s.failure = got.error();
  }
  return got;
}

std::uint64_t ZipEntryReader::declaredSize() const {
  return state_->entry.uncompressedSize;
}

std::uint64_t ZipEntryReader::reserveHint() const {
  const ZipEntry& entry = state_->entry;
  const std::uint64_t bound =
      entry.method == kMethodStored
          ? entry.compressedSize
          : std::max(kMinReserve, saturatingMultiply(entry.compressedSize, kDeflateReserveRatio));
  const std::uint64_t possible = entry.method == kMethodStored
                                     ? entry.compressedSize
                                     : saturatingMultiply(entry.compressedSize, kMaxDeflateRatio);
  return std::min({entry.uncompressedSize, bound, possible});
}

ZipArchive::ZipArchive(std::shared_ptr<const ZipSource> source, std::vector<ZipEntry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

common::Result<ZipArchive> ZipArchive::openFile(const std::string& path) {
  return guardAllocation([&]() -> common::Result<ZipArchive> {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      return std::unexpected(common::systemError("open", path, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
      return std::unexpected(common::systemError("stat", path, errno));
    }
    if (S_ISDIR(info.st_mode)) {
      // Reading a folder fails with EISDIR; say so before any read.
      return std::unexpected(common::systemError("read", path, EISDIR));
    }
    auto source = std::make_shared<const ZipSource>(std::move(fd), path,
                                                    static_cast<std::uint64_t>(info.st_size));
    auto entries = readEntries(*source);
    if (!entries) {
      return std::unexpected(entries.error());
    }
    return ZipArchive(std::move(source), std::move(*entries));
  });
}

common::Result<ZipArchive> ZipArchive::openMemory(common::ByteView bytes) {
  return guardAllocation([&]() -> common::Result<ZipArchive> {
    auto source = std::make_shared<const ZipSource>(bytes);
    auto entries = readEntries(*source);
    if (!entries) {
      return std::unexpected(entries.error());
    }
    return ZipArchive(std::move(source), std::move(*entries));
  });
}

common::Result<std::optional<ZipEntry>> firstZipEntry(int fd, const std::string& name) {
  return guardAllocation([&]() -> common::Result<std::optional<ZipEntry>> {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      return std::unexpected(common::systemError("stat", name, errno));
    }
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) {
      return std::unexpected(common::systemError("open", name, errno));
    }
    const ZipSource source(std::move(own), name, static_cast<std::uint64_t>(info.st_size));
    return readFirstEntry(source);
  });
}

common::Result<std::optional<ZipEntry>> firstZipEntry(common::ByteView bytes) {
  return guardAllocation([&]() -> common::Result<std::optional<ZipEntry>> {
    const ZipSource source(bytes);
    return readFirstEntry(source);
  });
}

common::Result<ZipEntryReader> ZipArchive::openEntry(std::size_t index) const {
  if (index >= entries_.size()) {
    return common::fail("zip entry index out of range");
  }
  const ZipEntry& entry = entries_[index];
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return common::fail("unsupported compression method " + std::to_string(entry.method));
  }
  const auto dataOffset = locateData(*source_, entry);
  if (!dataOffset) {
    return std::unexpected(dataOffset.error());
  }
  return guardAllocation([&]() -> common::Result<ZipEntryReader> {
    auto state = std::make_unique<State>();
    state->source = source_;
    state->entry = entry;
    state->dataOffset = *dataOffset;
    if (entry.method == kMethodDeflated) {
      if (auto done = state->inflater.init(); !done) {
        return std::unexpected(done.error());
      }
    }
    return ZipEntryReader(std::move(state));
  });
}

common::Result<common::Bytes> readAll(ZipEntryReader& reader) {
  return guardAllocation([&]() -> common::Result<common::Bytes> {
    const std::uint64_t declared = reader.declaredSize();
    common::Bytes buffer(static_cast<std::size_t>(reader.reserveHint()));
    std::size_t filled = 0;
    for (;;) {
      if (filled == buffer.size()) {
        if (filled < declared) {
          const std::uint64_t doubled = std::max<std::uint64_t>(2 * std::uint64_t{filled}, 1 << 16);
          buffer.resize(static_cast<std::size_t>(std::min(doubled, declared)));
        } else {
          // Full at the declared size: a small read sees the end (or the
          // reader's complaint) without growing a large buffer.
          std::uint8_t probe[64];
          const auto got = reader.read(probe);
          if (!got) {
            return std::unexpected(got.error());
          }
          if (*got == 0) {
            break;
          }
          buffer.insert(buffer.end(), probe, probe + *got);
          filled += *got;
          continue;
        }
      }
      const auto got = reader.read(std::span(buffer).subspan(filled));
      if (!got) {
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        break;
      }
      filled += *got;
    }
    buffer.resize(filled);
    return buffer;
  });
}

common::Result<common::Bytes> readAtMost(ZipEntryReader& reader, std::size_t limit) {
  return guardAllocation([&]() -> common::Result<common::Bytes> {
    common::Bytes kept(
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, reader.reserveHint())));
    std::size_t filled = 0;
    while (filled < limit) {
      if (filled == kept.size()) {
        kept.resize(std::min(limit, std::max<std::size_t>(2 * kept.size(), 4096)));
      }
      const auto got = reader.read(std::span(kept).subspan(filled));
      if (!got) {
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        kept.resize(filled);
        return kept;
      }
      filled += *got;
    }
    // At the limit: the rest is still read, for its size and CRC checks.
    if (auto rest = drain(reader); !rest) {
      return std::unexpected(rest.error());
    }
    return kept;
  });
}

common::Result<void> drain(ZipEntryReader& reader) {
  return guardAllocation([&]() -> common::Result<void> {
    common::Bytes buffer(kDrainBufferSize);
    for (;;) {
      const auto got = reader.read(buffer);
      if (!got) {
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        return {};
      }
    }
  });
}

}  // namespace backend
