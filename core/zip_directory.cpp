#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "common/retry_interrupted.hpp"
#include "core/zip_internal.hpp"

namespace core {

using namespace zip;
using common::UniqueFd;

namespace {

struct DirectoryLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  bool countMayWrap = false;  // the count is the end record's 16-bit one
};

// The directory's reads of the source while end record candidates are
// tried: how many bytes they took, and the source's own failure, which
// ends the search, as it is no fault of the candidate being tried.
class DirectoryReads {
 public:
  explicit DirectoryReads(const ZipSource& source) : source_(source) {}

  const ZipSource& source() const { return source_; }
  std::uint64_t taken() const { return taken_; }
  const std::optional<common::Error>& failure() const { return failure_; }

  common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) {
    taken_ += out.size();
    return noted(source_.read(offset, out));
  }
  common::Result<common::ByteView> fetch(std::uint64_t offset, std::size_t length,
                                         common::Bytes& scratch) {
    taken_ += length;
    return noted(source_.fetch(offset, length, scratch));
  }

 private:
  template <class T>
  common::Result<T> noted(common::Result<T> result) {
    if (!result && !failure_) {
      failure_ = result.error();
    }
    return result;
  }

  const ZipSource& source_;
  std::uint64_t taken_ = 0;
  std::optional<common::Error> failure_;
};

// Where the end record candidates start in tail, in the order they are
// tried. The comment may hold the signature, even whole records, so first
// come those whose comment runs exactly to the end of the file, nearest
// the end first, as other readers take the last record that qualifies;
// then those whose comment ends before it, which keeps archives with a few
// bytes appended after them readable.
std::vector<std::size_t> endRecordCandidates(common::ByteView tail) {
  std::vector<std::size_t> exact;
  std::vector<std::size_t> shorter;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le32(tail.data() + i) != kEndSignature) {
      continue;
    }
    const std::size_t end = i + kEndSize + le16(tail.data() + i + 20);
    if (end == tail.size()) {
      exact.push_back(i);
    } else if (end < tail.size()) {
      shorter.push_back(i);
    }
  }
  exact.insert(exact.end(), shorter.begin(), shorter.end());
  return exact;
}

common::Result<DirectoryLocation> readZip64End(DirectoryReads& reads, std::uint64_t endOffset) {
  std::uint8_t locator[kZip64LocatorSize];
  if (endOffset < kZip64LocatorSize) {
    return common::fail("damaged zip64 end record");
  }
  const std::uint64_t locatorOffset = endOffset - kZip64LocatorSize;
  if (auto done = reads.read(locatorOffset, locator); !done) {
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
  if (auto done = reads.read(recordOffset, record); !done) {
    return std::unexpected(done.error());
  }
  if (le32(record) != kZip64EndSignature) {
    return common::fail("damaged zip64 end record");
  }
  return DirectoryLocation{
      .offset = le64(record + 48), .size = le64(record + 40), .count = le64(record + 32)};
}

// The directory that the end record at endOffset names.
common::Result<DirectoryLocation> locateDirectory(DirectoryReads& reads, const std::uint8_t* end,
                                                  std::uint64_t endOffset) {
  const bool zip64 = le16(end + 4) == kMax16 || le16(end + 6) == kMax16 ||
                     le16(end + 8) == kMax16 || le16(end + 10) == kMax16 ||
                     le32(end + 12) == kMax32 || le32(end + 16) == kMax32;
  // A writer may fill a field to its maximum without needing ZIP64 (65535
  // entries exactly); only a locator in front of the end record says so.
  if (zip64 && endOffset >= kZip64LocatorSize) {
    std::uint8_t signature[4];
    if (auto done = reads.read(endOffset - kZip64LocatorSize, signature); !done) {
      return std::unexpected(done.error());
    }
    if (le32(signature) == kZip64LocatorSignature) {
      return readZip64End(reads, endOffset);
    }
  }
  return DirectoryLocation{.offset = le32(end + 16),
                           .size = le32(end + 12),
                           .count = le16(end + 10),
                           .countMayWrap = true};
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

// The directory's bytes from its start on, read through a window of the
// source so that a directory of any size costs no more memory than its
// largest record.
class DirectoryWindow {
 public:
  DirectoryWindow(DirectoryReads& reads, const DirectoryLocation& location)
      : reads_(reads), location_(location) {}

  // Makes the `length` bytes at the position visible at at(); false when
  // the directory ends before them.
  common::Result<bool> see(std::size_t length) {
    if (location_.size - pos_ < length) {
      return false;
    }
    if (pos_ >= windowStart_ && pos_ - windowStart_ + length <= window_.size()) {
      return true;
    }
    // The first look takes the first header alone: a candidate whose
    // directory does not start with one costs no window.
    const std::size_t wanted = window_.empty() ? length : std::max(kWindow, length);
    const std::size_t fetch =
        static_cast<std::size_t>(std::min<std::uint64_t>(location_.size - pos_, wanted));
    auto fetched = reads_.fetch(location_.offset + pos_, fetch, scratch_);
    if (!fetched) {
      return std::unexpected(fetched.error());
    }
    window_ = *fetched;
    windowStart_ = pos_;
    return true;
  }
  const std::uint8_t* at() const { return window_.data() + (pos_ - windowStart_); }
  void advance(std::size_t length) { pos_ += length; }
  // Where the position lies, in the archive and in the directory.
  std::uint64_t offset() const { return location_.offset + pos_; }
  bool atEnd() const { return pos_ == location_.size; }

  // Whether a central header starts at the position.
  common::Result<bool> atRecord() {
    auto seen = see(4);
    if (!seen) {
      return seen;
    }
    return *seen && le32(at()) == kCentralHeaderSignature;
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 20;
  DirectoryReads& reads_;
  const DirectoryLocation& location_;
  common::Bytes scratch_;
  common::ByteView window_;
  std::uint64_t windowStart_ = 0;
  std::uint64_t pos_ = 0;  // from the start of the directory
};

// One central record: its entry, with the ZIP64 fields applied, its name,
// which stays in the window until it moves on, and its length.
struct CentralRecord {
  ZipEntry entry;
  common::ByteView name;
  std::size_t size = 0;
};

common::Result<CentralRecord> readRecord(DirectoryWindow& window) {
  auto header = window.see(kCentralHeaderSize);
  if (!header) {
    return std::unexpected(header.error());
  }
  if (!*header || le32(window.at()) != kCentralHeaderSignature) {
    return common::fail("damaged central directory");
  }
  const std::size_t nameLength = le16(window.at() + 28);
  const std::size_t extraLength = le16(window.at() + 30);
  const std::size_t commentLength = le16(window.at() + 32);
  CentralRecord record;
  record.size = kCentralHeaderSize + nameLength + extraLength + commentLength;
  auto whole = window.see(record.size);
  if (!whole) {
    return std::unexpected(whole.error());
  }
  if (!*whole) {
    return common::fail("damaged central directory");
  }
  const std::uint8_t* h = window.at();
  ZipEntry& entry = record.entry;
  entry.flags = le16(h + 8);
  entry.method = le16(h + 10);
  entry.crc32 = le32(h + 16);
  entry.compressedSize = le32(h + 20);
  entry.uncompressedSize = le32(h + 24);
  entry.localHeaderOffset = le32(h + 42);
  entry.nameOffset = window.offset() + kCentralHeaderSize;
  entry.nameLength = static_cast<std::uint16_t>(nameLength);
  const common::ByteView extra(h + kCentralHeaderSize + nameLength, extraLength);
  if (auto done = applyZip64Extra(extra, entry); !done) {
    return std::unexpected(done.error());
  }
  record.name = common::ByteView(h + kCentralHeaderSize, nameLength);
  return record;
}

// The central directory's records one after the other. `take` gets each
// entry in directory order, with its name, which lies in the window until
// the call returns. More records than the end record counts are a damaged
// directory, unless the count may have wrapped: old writers kept a count
// past 65,535 modulo 65,536, with no ZIP64 records. Such a count holds when
// the records fill the directory exactly.
template <class Take>
common::Result<void> walkDirectory(DirectoryReads& reads, const DirectoryLocation& location,
                                   Take&& take) {
  if (!fits(location.offset, location.size, reads.source().size())) {
    return common::fail("damaged central directory");
  }
  constexpr std::uint64_t kCountWrap = std::uint64_t{kMax16} + 1;
  DirectoryWindow window(reads, location);
  std::uint64_t counted = location.count;
  for (std::uint64_t i = 0;; ++i) {
    if (i == counted) {
      auto more = window.atRecord();
      if (!more) {
        return std::unexpected(more.error());
      }
      if (!*more) {
        break;
      }
      if (!location.countMayWrap) {
        return common::fail("damaged central directory");
      }
      counted += kCountWrap;
    }
    auto record = readRecord(window);
    if (!record) {
      return std::unexpected(record.error());
    }
    take(record->entry, record->name);
    window.advance(record->size);
  }
  if (counted != location.count && !window.atEnd()) {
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
  ZipWindow window(source);
  for (const ZipEntry& entry : entries) {
    const std::uint64_t start = entry.localHeaderOffset;
    std::uint64_t end = start + kLocalHeaderSize;
    if (fits(start, kLocalHeaderSize, source.size())) {
      auto fetched = window.fetch(start, kLocalHeaderSize);
      if (!fetched) {
        return std::unexpected(fetched.error());
      }
      const std::uint8_t* header = fetched->data();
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

// Tries the end record candidates in their order until one names a
// directory that reads: `start` is told of each directory before its walk,
// `take` gets its entries. Candidates that fail may cost at most a reading
// of the whole file together, so a comment packed with them cannot make
// opening an archive slow; past that, and when none reads, the archive is
// refused with the first candidate's fault.
template <class Start, class Take>
common::Result<DirectoryLocation> readDirectory(const ZipSource& source, Start&& start,
                                                Take&& take) {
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
  DirectoryReads reads(source);
  std::optional<common::Error> firstFault;
  for (const std::size_t at : endRecordCandidates(*tail)) {
    if (firstFault && reads.taken() > source.size()) {
      break;
    }
    auto location = locateDirectory(reads, tail->data() + at, tailOffset + at);
    if (location) {
      start(*location);
      auto walked = walkDirectory(reads, *location, take);
      if (walked) {
        return location;
      }
      location = std::unexpected(walked.error());
    }
    if (reads.failure()) {
      return std::unexpected(*reads.failure());
    }
    if (!firstFault) {
      firstFault = location.error();
    }
  }
  return common::fail(firstFault ? *firstFault : common::Error("not a valid zip file"));
}

}  // namespace

common::Result<std::vector<ZipEntry>> zip::readEntries(const ZipSource& source) {
  std::vector<ZipEntry> entries;
  const auto location = readDirectory(
      source,
      [&](const DirectoryLocation& named) {
        entries.clear();
        // Neither field is checked yet: the file's size bounds what may be reserved.
        entries.reserve(std::min<std::uint64_t>(
            named.count, std::min(named.size, source.size()) / kCentralHeaderSize));
      },
      [&entries](const ZipEntry& entry, common::ByteView) { entries.push_back(entry); });
  if (!location) {
    return std::unexpected(location.error());
  }
  if (auto sound = refuseOverlaps(source, *location, entries); !sound) {
    return std::unexpected(sound.error());
  }
  return entries;
}

common::Result<std::optional<NamedZipEntry>> zip::readFirstEntry(const ZipSource& source) {
  std::optional<NamedZipEntry> first;
  const auto location = readDirectory(
      source, [&first](const DirectoryLocation&) { first.reset(); },
      [&first](const ZipEntry& entry, common::ByteView name) {
        if (!first) {
          first = NamedZipEntry{entry, std::string(name.begin(), name.end())};
        }
      });
  if (!location) {
    return std::unexpected(location.error());
  }
  return first;
}

struct ZipArchive::NameWindow {
  explicit NameWindow(const ZipSource& source) : window(source) {}
  std::mutex mutex;
  ZipWindow window;
};

ZipArchive::ZipArchive(std::shared_ptr<const ZipSource> source, std::vector<ZipEntry> entries)
    : source_(std::move(source)),
      entries_(std::move(entries)),
      names_(std::make_shared<NameWindow>(*source_)) {}

std::optional<FileIdentity> ZipArchive::fileIdentity() const {
  return source_->identity();
}

common::Result<std::string> ZipArchive::entryName(std::size_t index) const {
  if (index >= entries_.size()) {
    return common::fail("zip entry index out of range");
  }
  const ZipEntry& entry = entries_[index];
  return guardAllocation([&]() -> common::Result<std::string> {
    std::lock_guard lock(names_->mutex);
    auto name = names_->window.fetch(entry.nameOffset, entry.nameLength);
    if (!name) {
      return std::unexpected(name.error());
    }
    return std::string(name->begin(), name->end());
  });
}

common::Result<ZipArchive> ZipArchive::openFile(const std::string& path) {
  return guardAllocation([&]() -> common::Result<ZipArchive> {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; for a
    // regular file the flag changes nothing.
    UniqueFd fd(common::retryInterrupted(
        [&path] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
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
    // The directory is read first, at the archive's end, and the entries
    // after it: a pipe, FIFO or device cannot be read that way, and would
    // pass for an empty file.
    if (!S_ISREG(info.st_mode)) {
      return common::fail("open " + path + ": not a regular file");
    }
    auto source = std::make_shared<const ZipSource>(
        std::move(fd), path, static_cast<std::uint64_t>(info.st_size), FileIdentity::of(info));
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

common::Result<std::optional<NamedZipEntry>> firstZipEntry(int fd, const std::string& name) {
  return guardAllocation([&]() -> common::Result<std::optional<NamedZipEntry>> {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      return std::unexpected(common::systemError("stat", name, errno));
    }
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) {
      return std::unexpected(common::systemError("open", name, errno));
    }
    const ZipSource source(std::move(own), name, static_cast<std::uint64_t>(info.st_size),
                           FileIdentity::of(info));
    return readFirstEntry(source);
  });
}

common::Result<std::optional<NamedZipEntry>> firstZipEntry(common::ByteView bytes) {
  return guardAllocation([&]() -> common::Result<std::optional<NamedZipEntry>> {
    const ZipSource source(bytes);
    return readFirstEntry(source);
  });
}

std::optional<common::Result<std::optional<NamedZipEntry>>> firstZipEntryInTail(
    common::ByteView tail, std::uint64_t offset) {
  const ZipSource source(tail, offset);
  auto first = guardAllocation(
      [&]() -> common::Result<std::optional<NamedZipEntry>> { return readFirstEntry(source); });
  if (source.readBeforeBase()) {
    return std::nullopt;
  }
  return first;
}

}  // namespace core
