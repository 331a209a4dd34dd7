/*
 * Gathers the caller's bytes into buffers and passes each full one through a channel to a second
 * thread, which writes it to the file and recycles it. After the first failed write the file is
 * left alone, and that buffer and later ones go to the callback, if given. finish() sends the
 * partly filled buffer and joins the thread.
 */
#include "backend/core/background_writer.hpp"

#include <algorithm>

namespace backend {
namespace {

// Many small writes beat few large ones here: with 4 MiB per call, copying
// into the page cache ran several times slower on ext4.
constexpr std::size_t kBufferSize = std::size_t{256} << 10;
constexpr std::size_t kBuffers = 32;

}  // namespace

BackgroundWriter::BackgroundWriter(PendingFile& file, Unwritten unwritten)
    : file_(file),
      unwritten_(std::move(unwritten)),
      channel_(kBuffers, kBufferSize),
      current_(*channel_.takeFree()) {
  thread_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
  finish();
}

void BackgroundWriter::write(common::ByteView bytes) {
  while (!bytes.empty()) {
    // With an empty buffer, 300 KiB sends one full 256 KiB buffer and leaves 44 KiB in current_
    // for the next call or finish().
    const std::size_t take = std::min(bytes.size(), kBufferSize - current_.size());
    current_.insert(current_.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (current_.size() == kBufferSize) {
      channel_.send(std::move(current_));
      current_ = *channel_.takeFree();  // only finish() closes the channel
      current_.clear();
    }
  }
}

void BackgroundWriter::run() {
  bool failed = false;
  // Keeps receiving after a failure, so that buffers still return to write().
  while (auto buffer = channel_.receive()) {
    if (!failed) {
      if (auto written = file_.write(*buffer); !written) {
        failure_ = std::move(written.error());
        failed = true;
        failed_.store(true, std::memory_order_release);
      }
    }
    if (failed && unwritten_) {
      unwritten_(*buffer);
    }
    channel_.recycle(std::move(*buffer));
  }
}

common::Result<void> BackgroundWriter::finish() {
  if (!finished_) {
    finished_ = true;
    if (!current_.empty()) {
      channel_.send(std::move(current_));
    }
    // Closing must precede the join, since run() loops until receive() yields nothing.
    channel_.close();
    thread_.join();
  }
  // Copied, not moved, so a repeated call reports the same error.
  if (failure_) {
    return common::fail(*failure_);
  }
  return {};
}

}  // namespace backend
