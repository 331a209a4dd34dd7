/*
 * Serves byte ranges of a zip that is either held in memory or read from an open file, the
 * descriptor deciding which. Offsets count from the start of the whole zip in both cases, and a
 * range must fit its size before any byte is touched. File reads go through one pread loop, while
 * memory is viewed in place. The window keeps the last fetched stretch, so small neighbouring
 * requests share one read.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/zip_internal.hpp"

namespace core {
namespace {

// pread moves at most about 2 GiB per call on Linux; keep each call below it.
constexpr std::size_t kMaxPread = std::size_t{1} << 30;

}  // namespace

using namespace zip;

common::Result<void> ZipSource::beforeBase(std::uint64_t offset) const {
  if (offset < base_) {
    readBeforeBase_ = true;
    return common::fail("read before the kept part of the zip file");
  }
  return {};
}

common::Result<void> ZipSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!fits(offset, out.size(), size_)) {
    return common::fail("read past the end of the zip file");
  }
  if (!fd_) {
    if (auto kept = beforeBase(offset); !kept) {
      return kept;
    }
    if (!out.empty()) {
      // memory_ begins at base_ of the zip: with base_ 1000, offset 1200 is index 200.
      std::memcpy(out.data(), memory_.data() + (offset - base_), out.size());
    }
    return {};
  }
  return readFile(offset, out);
}

common::Result<common::ByteView> ZipSource::fetch(std::uint64_t offset, std::size_t length,
                                                  common::Bytes& scratch) const {
  if (!fits(offset, length, size_)) {
    return common::fail("read past the end of the zip file");
  }
  if (!fd_) {
    if (auto kept = beforeBase(offset); !kept) {
      return std::unexpected(kept.error());
    }
    return memory_.subspan(offset - base_, length);
  }
  if (auto grown = guardAllocation([&]() -> common::Result<void> {
        // The scratch buffer only grows, so it can be longer than this request; the span below is
        // cut to length.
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

common::Result<common::ByteView> ZipWindow::fetch(std::uint64_t offset, std::size_t length) {
  // Small enough that where the pieces lie far apart, reading a window
  // around each costs no more than reading the entries' data between them,
  // which a scan does anyway.
  constexpr std::size_t kWindow = std::size_t{64} << 10;
  // Subtracting only after the first test, and comparing length with what remains, keeps the
  // unsigned arithmetic from wrapping.
  if (offset >= start_ && offset - start_ <= view_.size() &&
      length <= view_.size() - (offset - start_)) {
    return view_.subspan(static_cast<std::size_t>(offset - start_), length);
  }
  if (!fits(offset, length, source_.size())) {
    return common::fail("read past the end of the zip file");
  }
  // At 1000 bytes before the end, a request for 100 reads 1000, not 64 KiB. The fits check ensures
  // wanted is never below length.
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(kWindow, length), source_.size() - offset));
  auto fetched = source_.fetch(offset, wanted, scratch_);
  if (!fetched) {
    // A failed read may have moved or partly overwritten scratch_, which the old view can point
    // into.
    view_ = {};
    return std::unexpected(fetched.error());
  }
  view_ = *fetched;
  start_ = offset;
  return view_.first(length);
}

common::Result<void> ZipSource::readFile(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const std::size_t want = std::min(out.size(), kMaxPread);
    // pread may return fewer bytes than asked, so the loop advances by what arrived.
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

}  // namespace core
