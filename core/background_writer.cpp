/*
 * Collects bytes on the caller's thread and passes each full buffer through the channel to a
 * second thread, which writes it to the file and recycles it. With all 32 buffers of 256 KiB in
 * use, write() waits for one to come back, so a slow disk holds the producer at about 8 MiB.
 * finish() sends the partly filled buffer, closes the channel and joins.
 */
#include "core/background_writer.hpp"

#include <algorithm>
#include <new>
#include <system_error>

#include "core/error_texts.hpp"

namespace core {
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
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inPlace_ = true;  // no thread to spare
  }
}

BackgroundWriter::~BackgroundWriter() {
  if (!finished_ && !inPlace_) {
    // Set before close(), because the thread still drains the queue and would otherwise write out
    // what is left.
    abandoned_ = true;
    channel_.close();
    thread_.join();
  }
}

void BackgroundWriter::write(common::ByteView bytes) {
  if (inPlace_) {
    take(bytes);
    return;
  }
  while (!bytes.empty()) {
    // From an empty buffer, 600 KiB sends two full ones and leaves 88 KiB in current_.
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

void BackgroundWriter::take(common::ByteView bytes) noexcept {
  if (!failure_) {
    try {
      auto written = file_.write(bytes);
      if (written) {
        return;
      }
      failure_ = std::move(written.error());
    } catch (const std::bad_alloc&) {
      failure_ = common::Error(std::string(kOutOfMemoryText));
    }
    failed_.store(true, std::memory_order_release);
  }
  // Reached by the buffer that just failed and, as failure_ stays set, by each later one.
  if (unwritten_) {
    unwritten_(bytes);
  }
}

void BackgroundWriter::run() {
  while (auto buffer = channel_.receive()) {
    if (!abandoned_) {
      take(*buffer);
    }
    channel_.recycle(std::move(*buffer));
  }
}

common::Result<void> BackgroundWriter::finish() {
  if (!finished_ && !inPlace_) {
    if (!current_.empty()) {
      channel_.send(std::move(current_));
    }
    channel_.close();
    thread_.join();
  }
  // A second call skips the join and reports the same failure.
  finished_ = true;
  if (failure_) {
    return common::fail(*failure_);
  }
  return {};
}

}  // namespace core
