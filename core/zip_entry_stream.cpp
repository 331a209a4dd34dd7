#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "core/zip_internal.hpp"

namespace core {

using namespace zip;

namespace {

// Compressed input is fetched in chunks of this size: big enough that the
// per-call overhead vanishes, small enough to stay in cache next to zlib's
// window.
constexpr std::size_t kInflateChunk = 256 * 1024;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// What readAll reserves for a deflated entry before bytes arrive: a multiple
// of the compressed length, so a lying size field costs little.
constexpr std::uint64_t kDeflateReserveRatio = 4;
constexpr std::uint64_t kMinReserve = 1 << 20;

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

common::Result<void> checkRecordedCrc(const ZipEntry& entry, std::uint32_t crc) {
  // A zero CRC field means "not recorded" unless a data descriptor carries
  // the real value.
  const bool recorded = entry.crc32 != 0 || (entry.flags & kFlagDataDescriptor) != 0;
  if (recorded && crc != entry.crc32) {
    return common::fail("zip entry checksum mismatch");
  }
  return {};
}

// Whether the data descriptor at the start of `bytes` gives the directory's
// CRC-32 and sizes. Writers lay it out with or without its signature, the
// sizes in 4 bytes or, for ZIP64, in 8; which one is recorded nowhere the
// reader trusts, so each is tried.
bool descriptorAgrees(common::ByteView bytes, const ZipEntry& entry) {
  const bool hasSignature = bytes.size() >= 4 && le32(bytes.data()) == kDataDescriptorSignature;
  for (const std::size_t start : {std::size_t{0}, std::size_t{4}}) {
    for (const std::size_t width : {std::size_t{4}, std::size_t{8}}) {
      if ((start == 4 && !hasSignature) || bytes.size() < start + 4 + 2 * width) {
        continue;
      }
      const std::uint8_t* p = bytes.data() + start;
      const auto size = [width](const std::uint8_t* at) {
        return width == 4 ? std::uint64_t{le32(at)} : le64(at);
      };
      if (le32(p) == entry.crc32 && size(p + 4) == entry.compressedSize &&
          size(p + 4 + width) == entry.uncompressedSize) {
        return true;
      }
    }
  }
  return false;
}

// A streaming writer puts an entry's CRC-32 and sizes in a data descriptor
// after its data, and the directory repeats them: where the two disagree,
// one of them is damaged, even when the data matches the directory. Only
// the descriptor's own fields are read.
common::Result<void> checkDescriptor(const ZipSource& source, const ZipEntry& entry,
                                     std::uint64_t dataOffset) {
  if ((entry.flags & kFlagDataDescriptor) == 0) {
    return {};
  }
  // Where the data is located, it lies inside the file.
  const std::uint64_t at = dataOffset + entry.compressedSize;
  std::uint8_t bytes[kMaxDataDescriptorSize];
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, source.size() - at));
  if (auto done = source.read(at, std::span(bytes, length)); !done) {
    return done;
  }
  if (!descriptorAgrees(common::ByteView(bytes, length), entry)) {
    return common::fail("zip entry checksum mismatch");
  }
  return {};
}

common::Result<void> checkEnd(const State& s) {
  if (s.produced != s.entry.uncompressedSize) {
    return common::fail("zip entry size mismatch");
  }
  if (auto recorded = checkRecordedCrc(s.entry, s.crc); !recorded) {
    return recorded;
  }
  return checkDescriptor(*s.source, s.entry, s.dataOffset);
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

common::Result<void> ZipArchive::checkChecksum(std::size_t index, std::uint32_t crc) const {
  if (index >= entries_.size()) {
    return common::fail("zip entry index out of range");
  }
  const ZipEntry& entry = entries_[index];
  if (auto recorded = checkRecordedCrc(entry, crc); !recorded) {
    return recorded;
  }
  const auto dataOffset = locateData(*source_, entry);
  if (!dataOffset) {
    return std::unexpected(dataOffset.error());
  }
  return checkDescriptor(*source_, entry, *dataOffset);
}

common::Result<RangeReader> ZipArchive::storedContent(std::size_t index) const {
  if (index >= entries_.size()) {
    return common::fail("zip entry index out of range");
  }
  const ZipEntry& entry = entries_[index];
  if (entry.method != kMethodStored) {
    return common::fail("unsupported compression method " + std::to_string(entry.method));
  }
  const auto dataOffset = locateData(*source_, entry);
  if (!dataOffset) {
    return std::unexpected(dataOffset.error());
  }
  return guardAllocation([&]() -> common::Result<RangeReader> {
    return RangeReader([source = source_, start = *dataOffset, size = entry.compressedSize](
                           std::uint64_t offset, std::span<std::uint8_t> into) {
      if (!fits(offset, into.size(), size)) {
        return common::Result<void>(common::fail("read past the end of the zip entry"));
      }
      return source->read(start + offset, into);
    });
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

DrainBuffer::DrainBuffer() : bytes_(new std::uint8_t[kSize]) {}

common::Result<common::Bytes> readAtMost(ZipEntryReader& reader, std::size_t limit) {
  return guardAllocation([&]() -> common::Result<common::Bytes> {
    DrainBuffer buffer;
    return readAtMost(reader, limit, buffer);
  });
}

common::Result<common::Bytes> readAtMost(ZipEntryReader& reader, std::size_t limit,
                                         DrainBuffer& buffer) {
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
    if (auto rest = drain(reader, buffer); !rest) {
      return std::unexpected(rest.error());
    }
    return kept;
  });
}

common::Result<void> drain(ZipEntryReader& reader) {
  return guardAllocation([&]() -> common::Result<void> {
    DrainBuffer buffer;
    return drain(reader, buffer);
  });
}

common::Result<void> drain(ZipEntryReader& reader, DrainBuffer& buffer) {
  for (;;) {
    const auto got = reader.read(buffer.room());
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      return {};
    }
  }
}

}  // namespace core
